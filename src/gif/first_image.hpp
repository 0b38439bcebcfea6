// What a page shows of a GIF before and after: whether it says it is one,
// and the colour table that its first image is drawn with. Read from the
// first bytes only; nothing is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sheerdot {

// True when the bytes begin with "GIF87a" or "GIF89a".
bool has_gif_signature(const unsigned char* head, std::size_t length);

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
};

// Walks the blocks from the end of the global colour table to the first
// image descriptor. A table that does not fit in the bytes given counts as
// none.
first_image_table find_first_image_table(const unsigned char* head, std::size_t length);

}  // namespace sheerdot
