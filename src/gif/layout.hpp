// Where the bytes that the pass and the page read stand in a GIF: the
// header, the logical screen descriptor, a colour table's flags, the
// Graphic Control Extension and the image descriptor.
#pragma once

#include <cstddef>

namespace sheerdot::layout {

// The header: "GIF" and the version, "87a" or "89a", whose middle digit is
// the byte that tells them apart.
constexpr std::size_t signature_length = 6;
constexpr std::size_t version_offset = 4;

// The logical screen descriptor follows the header: the width and the
// height, 16 bits each, little-endian, then the flags. The global colour
// table, where the flags announce one, follows the descriptor.
constexpr std::size_t screen_width_offset = 6;
constexpr std::size_t screen_flags_offset = 10;
constexpr std::size_t global_table_offset = 13;

// A flags byte that announces a colour table, the screen's or an image's:
// the table's presence and its size, 2 to the power of the bits plus one.
constexpr unsigned char table_flag = 0x80;
constexpr unsigned char table_size_bits = 0x07;

// An extension: its introducer, its label, then sub-blocks.
constexpr unsigned char extension_introducer = 0x21;
constexpr unsigned char control_label = 0xF9;

// The Graphic Control Extension, from its introducer: the size of its data,
// its flags, whose lowest bit marks a colour transparent, and that colour's
// index.
constexpr std::size_t control_size_offset = 2;
constexpr unsigned char control_data_length = 4;
constexpr std::size_t control_flags_offset = 3;
constexpr unsigned char control_transparent_flag = 0x01;
constexpr std::size_t control_index_offset = 6;

// The image descriptor, from its separator: the image's width and height,
// then its flags, which announce a colour table of its own as the screen's
// flags announce the global one.
constexpr unsigned char image_separator = 0x2C;
constexpr std::size_t image_width_offset = 5;
constexpr std::size_t image_flags_offset = 9;
constexpr std::size_t image_descriptor_length = 10;

}  // namespace sheerdot::layout
