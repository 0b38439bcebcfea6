/*
 * Checks the eight bytes of the transparency block, first as built in, then after setting the
 * colour index.
 */
#include <gtest/gtest.h>

#include "gif/transparency.hpp"

namespace {

using sheerdot::transparency_block_bytes;

TEST(TransparencyBlock, BuiltInBytesMarkIndexOneTransparent) {
    EXPECT_EQ(sheerdot::transparency_block(),
              (transparency_block_bytes{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00}));
}

TEST(TransparencyBlock, SetColourIndexChangesOnlyByteSix) {
    // The index set here outlasts the test, so 1, the built-in value, comes last.
    for (int index : {0, 255, 1}) {
        sheerdot::set_colour_index(static_cast<sheerdot::colour_index>(index));
        EXPECT_EQ(sheerdot::transparency_block(), (transparency_block_bytes{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00,
                                                                            static_cast<unsigned char>(index), 0x00}));
    }
}

}  // namespace
