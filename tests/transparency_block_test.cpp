/*
 * Compares all eight bytes of the transparency block, first as built in, then after
 * set_colour_index, whose setting the next transparency_block() call reads back.
 */
#include <gtest/gtest.h>

#include "colour_index_fixture.hpp"
#include "gif/transparency.hpp"

namespace {

using sheerdot::transparency_block_bytes;

// What the program starts with: every test gives back the index it found.
class TransparencyBlock : public sheerdot::testing::colour_index_fixture {};

TEST_F(TransparencyBlock, BuiltInBytesMarkIndexOneTransparent) {
    EXPECT_EQ(sheerdot::transparency_block(),
              (transparency_block_bytes{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00}));
}

TEST_F(TransparencyBlock, SetColourIndexChangesOnlyByteSix) {
    // 0 and 255 are the ends of an unsigned char; 255 must give 0xFF at offset 6, counted from
    // zero, with the other seven bytes as built in.
    for (int index : {1, 0, 255}) {
        sheerdot::set_colour_index(static_cast<sheerdot::colour_index>(index));
        EXPECT_EQ(sheerdot::transparency_block(), (transparency_block_bytes{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00,
                                                                            static_cast<unsigned char>(index), 0x00}));
    }
}

}  // namespace
