#include "gif/first_image.hpp"

#include <cstdint>
#include <cstring>

#include "gif/transparency.hpp"

namespace sheerdot {

namespace {

constexpr std::size_t signature_length = 6;
constexpr std::size_t screen_width_offset = 6;
constexpr std::size_t screen_flags_offset = 10;
constexpr std::size_t global_table_offset = 13;

constexpr unsigned char extension_introducer = 0x21;
constexpr unsigned char control_label = 0xF9;
constexpr unsigned char image_separator = 0x2C;
constexpr std::size_t image_descriptor_length = 10;
constexpr std::size_t image_flags_offset = 9;
constexpr std::size_t image_width_offset = 5;

// The two little-endian 16-bit sizes that stand at `at`: width, then height.
void read_size(const unsigned char* at, std::uint32_t& width, std::uint32_t& height) {
    width = at[0] | static_cast<std::uint32_t>(at[1]) << 8;
    height = at[2] | static_cast<std::uint32_t>(at[3]) << 8;
}

// Past an extension's label and its sub-blocks, each a length byte and that
// many bytes, up to the empty one; `length` itself when they run off the end.
std::size_t skip_extension(const unsigned char* head, std::size_t length, std::size_t at) {
    std::size_t position = at + 2;
    while (position < length) {
        const std::size_t size = head[position];
        position += 1 + size;
        if (size == 0) return position;
    }
    return length;
}

}  // namespace

bool has_gif_signature(const unsigned char* head, std::size_t length) {
    return length >= signature_length &&
           (std::memcmp(head, "GIF87a", signature_length) == 0 || std::memcmp(head, "GIF89a", signature_length) == 0);
}

first_image_table find_first_image_table(const unsigned char* head, std::size_t length) {
    first_image_table found;
    if (length <= screen_flags_offset) return found;
    read_size(head + screen_width_offset, found.screen_width, found.screen_height);
    const unsigned char screen_flags = head[screen_flags_offset];
    std::size_t position = insert_offset_for(screen_flags);
    while (position < length && head[position] == extension_introducer) {
        if (position + 1 < length && head[position + 1] == control_label) found.control_before = true;
        position = skip_extension(head, length, position);
    }
    if (position >= length || head[position] != image_separator) return found;
    if (position + image_descriptor_length > length) return found;
    found.image_found = true;
    read_size(head + position + image_width_offset, found.image_width, found.image_height);

    const unsigned char image_flags = head[position + image_flags_offset];
    std::size_t table = position + image_descriptor_length;
    std::size_t table_length = colour_table_length(image_flags);
    found.local = table_length != 0;
    if (!found.local) {
        table = global_table_offset;
        table_length = colour_table_length(screen_flags);
    }
    if (table_length == 0 || table + table_length > length) return found;
    found.offset = table;
    found.entries = table_length / 3;
    return found;
}

}  // namespace sheerdot
