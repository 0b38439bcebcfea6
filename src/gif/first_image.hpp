// What a page shows of a GIF before and after: whether it says it is one,
// the colour table that its first image is drawn with, the file's own
// control extension before that image, and whether another image follows.
// Read from the first bytes only; nothing is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sheerdot {

// True when the bytes begin with "GIF87a" or "GIF89a".
bool has_gif_signature(const unsigned char* head, std::size_t length);

// Whether an image follows the first one, as far as the bytes given tell.
enum class images_after : std::uint8_t {
    unknown,  // the bytes given end first
    none,     // the trailer, or a byte no image starts with
    some,     // another image descriptor: an animation, or a picture in parts
};

struct first_image_table {
    bool image_found = false;     // an image descriptor stands within the bytes given
    bool local = false;           // the image has a colour table of its own
    bool control_before = false;  // a Graphic Control Extension precedes the image
    std::size_t offset = 0;       // where the table's entries begin; 0 when there is none
    std::size_t entries = 0;      // three bytes each, red, green, blue
    // In pixels, 0 where the bytes given end first: what drawing the picture
    // would cost, whatever the file's size.
    std::uint32_t screen_width = 0;
    std::uint32_t screen_height = 0;
    std::uint32_t image_width = 0;
    std::uint32_t image_height = 0;
    // The last control extension before the image, the one that governs it
    // in viewers: whether it marks a colour transparent, and which.
    bool control_transparent = false;
    std::uint8_t control_index = 0;
    images_after after = images_after::unknown;
};

// Walks the blocks from the end of the global colour table to the first
// image descriptor, and on past its data to the next image or the trailer.
// A table that does not fit in the bytes given counts as none.
first_image_table find_first_image_table(const unsigned char* head, std::size_t length);

}  // namespace sheerdot
