/*
 * Feeds hand-built GIF bytes to find_first_image_table and has_gif_signature and compares the
 * results with values worked out by hand. Small builders make the screen, tables and image
 * descriptors, and concat joins them with ready-made blocks into a head, often cut short on
 * purpose. One parameterized suite checks where the first image's colour table lies, the other
 * what follows that image and which control extension counts. Separate tests cover sizes and the
 * signature.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "gif/first_image.hpp"

namespace {

using bytes = std::vector<unsigned char>;

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Header and screen descriptor with the given flags byte.
bytes screen(unsigned char flags) { return {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, flags, 0, 0}; }
// Three bytes per entry. The filler 0x55 is none of the block markers 0x21, 0x2C and 0x3B, so a
// table that is not skipped cannot pass for a block.
bytes table(std::size_t entries) { return bytes(3 * entries, 0x55); }
// Ten bytes, with the flags last: 0x80 announces a local table, and the low three bits n give it
// 2^(n+1) entries, so 0x82 means 8. The screen's flags count the same way.
bytes image(unsigned char flags) { return {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, flags}; }
// A graphic control extension: a four-byte block whose flags 0x01 switch transparency on and whose
// index is 2, then the closing zero.
const bytes control = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x02, 0x00};
const bytes comment = {0x21, 0xFE, 0x03, 'a', 'b', 'c', 0x02, 'd', 'e', 0x00};
// What follows a descriptor or its local table: code size, one two-byte sub-block, the zero that
// ends the data, then the trailer 0x3B.
const bytes rest = {0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

struct table_case {
    // Becomes the test's suffix, so it must be unique in its suite and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    bytes head;
    bool image_found;
    bool local;
    bool control_before;
    // Counted in bytes from the start of head; 0 together with zero entries stands for no usable
    // table.
    std::size_t offset;
    std::size_t entries;
};

// By name: the bytes and pointers of the case would change the test's name
// from one build to the next.
void PrintTo(const table_case& c, std::ostream* os) { *os << c.name; }

class FirstImageTable : public testing::TestWithParam<table_case> {};

TEST_P(FirstImageTable, FindsTheTableTheFirstImageIsDrawnWith) {
    const table_case& c = GetParam();
    // For the empty case data() may be null, so the call has to cope with a null pointer when the
    // length is 0.
    const sheerdot::first_image_table found = sheerdot::find_first_image_table(c.head.data(), c.head.size());
    EXPECT_EQ(found.image_found, c.image_found);
    EXPECT_EQ(found.local, c.local);
    EXPECT_EQ(found.control_before, c.control_before);
    EXPECT_EQ(found.offset, c.offset);
    EXPECT_EQ(found.entries, c.entries);
}

// A global table starts at 13, right after the screen. LocalTable adds the ten-byte descriptor, 13
// + 10 = 23, and LocalBeforeGlobal a two-entry global table as well, 13 + 6 + 10 = 29. In
// LocalTableCut the flags ask for 4 entries and 3 are there: the image still counts as found and
// local, but offset and entries stay 0.
INSTANTIATE_TEST_SUITE_P(
    Heads, FirstImageTable,
    testing::Values(
        table_case{"Empty", {}, false, false, false, 0, 0},
        table_case{"ScreenOnly", screen(0x80), false, false, false, 0, 0},
        table_case{"GlobalTable", concat({screen(0x81), table(4), image(0x00), rest}), true, false, false, 13, 4},
        table_case{"FullGlobalTable", concat({screen(0xF7), table(256), image(0x00), rest}), true, false, false, 13,
                   256},
        table_case{"LocalTable", concat({screen(0x00), image(0x80), table(2), rest}), true, true, false, 23, 2},
        table_case{"LocalBeforeGlobal", concat({screen(0x80), table(2), image(0x82), table(8), rest}), true, true,
                   false, 29, 8},
        table_case{"NoTableAtAll", concat({screen(0x00), image(0x00), rest}), true, false, false, 0, 0},
        table_case{"ExtensionsFirst", concat({screen(0x81), table(4), comment, control, image(0x00), rest}), true,
                   false, true, 13, 4},
        table_case{"ExtensionRunsOffTheEnd", concat({screen(0x81), table(4), {0x21, 0xFE, 0x20, 'x'}}), false, false,
                   false, 0, 0},
        table_case{"ImageDescriptorCut", concat({screen(0x81), table(4), {0x2C, 0, 0, 0}}), false, false, false, 0, 0},
        table_case{"LocalTableCut", concat({screen(0x00), image(0x81), table(3)}), true, true, false, 0, 0},
        table_case{"GlobalTableCut", concat({screen(0x82), table(3)}), false, false, false, 0, 0},
        table_case{"TrailerFirst", concat({screen(0x81), table(4), {0x3B}}), false, false, false, 0, 0}),
    [](const testing::TestParamInfo<table_case>& info) { return std::string(info.param.name); });

using sheerdot::images_after;

const bytes data = {0x02, 0x02, 0x44, 0x01, 0x00};
// Transparency is off, yet the index byte is 7, which must not make the image count as
// transparent.
const bytes opaque_control = {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00};

struct after_case {
    const char* name;
    bytes head;
    // In these cases none means that the trailer or an unknown byte came next, some that another
    // image descriptor did, and unknown that the bytes ran out first.
    images_after after;
    bool control_transparent;
    unsigned char control_index;
};

void PrintTo(const after_case& c, std::ostream* os) { *os << c.name; }

class FirstImageAfter : public testing::TestWithParam<after_case> {};

// Whether the file is an animation, and what the file's own control
// extension, which governs the first image, makes of it.
TEST_P(FirstImageAfter, TellsWhatFollowsAndWhatGovernsTheFirstImage) {
    const after_case& c = GetParam();
    const sheerdot::first_image_table found = sheerdot::find_first_image_table(c.head.data(), c.head.size());
    EXPECT_EQ(found.after, c.after);
    EXPECT_EQ(found.control_transparent, c.control_transparent);
    // The index means something only with transparency on; in the other cases it is not compared.
    if (c.control_transparent) {
        EXPECT_EQ(found.control_index, c.control_index);
    }
}

// CommentThenImage stops right after the second descriptor, so that alone is enough for some.
// DataCut announces 5 bytes and holds 2. In LaterControlTooShort the block has 3 bytes instead of
// 4, so its 0x01 flag does not count.
INSTANTIATE_TEST_SUITE_P(
    Heads, FirstImageAfter,
    testing::Values(
        after_case{"OneImage", concat({screen(0x81), table(4), image(0x00), rest}), images_after::none, false, 0},
        after_case{"TwoImages", concat({screen(0x81), table(4), image(0x00), data, control, image(0x00), rest}),
                   images_after::some, false, 0},
        after_case{"CommentThenTrailer", concat({screen(0x81), table(4), image(0x00), data, comment, {0x3B}}),
                   images_after::none, false, 0},
        after_case{"CommentThenImage", concat({screen(0x81), table(4), image(0x00), data, comment, image(0x00)}),
                   images_after::some, false, 0},
        // Twelve zero bytes read as data would end it at once.
        after_case{"LocalTableSkipped", concat({screen(0x00), image(0x81), bytes(12, 0x00), data, image(0x00), rest}),
                   images_after::some, false, 0},
        after_case{"JunkAfterData", concat({screen(0x81), table(4), image(0x00), data, {0x00}}), images_after::none,
                   false, 0},
        after_case{"DataCut", concat({screen(0x81), table(4), image(0x00), {0x02, 0x05, 0x01, 0x02}}),
                   images_after::unknown, false, 0},
        after_case{"EndsAfterData", concat({screen(0x81), table(4), image(0x00), data}), images_after::unknown, false,
                   0},
        after_case{"EndsAtCodeSize", concat({screen(0x81), table(4), image(0x00)}), images_after::unknown, false, 0},
        after_case{"OwnControlTransparent", concat({screen(0x81), table(4), control, image(0x00), rest}),
                   images_after::none, true, 2},
        after_case{"OwnControlOpaque", concat({screen(0x81), table(4), opaque_control, image(0x00), rest}),
                   images_after::none, false, 0},
        after_case{"LaterControlWins", concat({screen(0x81), table(4), control, opaque_control, image(0x00), rest}),
                   images_after::none, false, 0},
        after_case{"ControlCut", concat({screen(0x81), table(4), {0x21, 0xF9, 0x04, 0x01}}), images_after::unknown,
                   false, 0},
        // A later extension governs even when it says nothing usable: the
        // earlier one's transparency does not carry over.
        after_case{"LaterControlCut", concat({screen(0x81), table(4), control, {0x21, 0xF9, 0x04, 0x01}}),
                   images_after::unknown, false, 0},
        after_case{
            "LaterControlTooShort",
            concat({screen(0x81), table(4), control, {0x21, 0xF9, 0x03, 0x01, 0x00, 0x00, 0x00}, image(0x00), rest}),
            images_after::none, false, 0}),
    [](const testing::TestParamInfo<after_case>& info) { return std::string(info.param.name); });

// What drawing costs is the screen's size and the first image's own, which
// may be far larger than a small screen, and whose height is not its width.
TEST(FirstImageSize, ScreenAndImageAreReadApart) {
    // Sizes are stored low byte first: 0x2C, 0x01 is 44 + 256 = 300. All four sizes differ, so
    // mixing up width and height, or screen and image, would show.
    const bytes head = concat({{'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x81, 0, 0},
                               table(4),
                               {0x2C, 0, 0, 0, 0, 0x2C, 0x01, 0xFF, 0xFF, 0x00},
                               rest});
    const sheerdot::first_image_table found = sheerdot::find_first_image_table(head.data(), head.size());
    ASSERT_TRUE(found.image_found);
    EXPECT_EQ(found.screen_width, 3U);
    EXPECT_EQ(found.screen_height, 2U);
    EXPECT_EQ(found.image_width, 300U);
    EXPECT_EQ(found.image_height, 65535U);
}

TEST(GifSignature, OnlyTheTwoVersionsCount) {
    const auto has = [](const std::string& text) {
        return sheerdot::has_gif_signature(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    EXPECT_TRUE(has("GIF87a"));
    EXPECT_TRUE(has("GIF89a and more"));
    EXPECT_FALSE(has("GIF88a"));
    EXPECT_FALSE(has("gif89a"));
    // Five bytes, one short of a signature.
    EXPECT_FALSE(has("GIF89"));
    EXPECT_FALSE(has(""));
}

}  // namespace
