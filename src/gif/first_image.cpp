#include "gif/first_image.hpp"

#include <cstdint>
#include <cstring>

#include "gif/layout.hpp"
#include "gif/transparency.hpp"

namespace sheerdot {

namespace {

using namespace layout;

// The two little-endian 16-bit sizes that stand at `at`: width, then height.
void read_size(const unsigned char* at, std::uint32_t& width, std::uint32_t& height) {
    width = at[0] | static_cast<std::uint32_t>(at[1]) << 8;
    height = at[2] | static_cast<std::uint32_t>(at[3]) << 8;
}

// Past a run of sub-blocks, each a length byte and that many bytes, up to
// the empty one; `length` itself when they run off the end.
std::size_t skip_sub_blocks(const unsigned char* head, std::size_t length, std::size_t position) {
    while (position < length) {
        const std::size_t size = head[position];
        position += 1 + size;
        if (size == 0) return position;
    }
    return length;
}

// Past an extension: its introducer, its label and its sub-blocks.
std::size_t skip_extension(const unsigned char* head, std::size_t length, std::size_t at) {
    return skip_sub_blocks(head, length, at + 2);
}

// A control extension governs the image after it; a later one before the
// same image overrides an earlier one.
void read_control(const unsigned char* head, std::size_t length, std::size_t at, first_image_table& found) {
    found.control_before = true;
    found.control_transparent = false;
    found.control_index = 0;
    if (at + control_index_offset >= length || head[at + control_size_offset] < control_data_length) return;
    found.control_transparent = (head[at + control_flags_offset] & control_transparent_flag) != 0;
    found.control_index = head[at + control_index_offset];
}

// What follows an image whose data starts at `at` (its code size byte):
// past the data and any extensions, another image, the end, or bytes not
// given.
images_after what_follows(const unsigned char* head, std::size_t length, std::size_t at) {
    if (at >= length) return images_after::unknown;
    std::size_t position = skip_sub_blocks(head, length, at + 1);
    while (position < length && head[position] == extension_introducer) {
        position = skip_extension(head, length, position);
    }
    if (position >= length) return images_after::unknown;
    return head[position] == image_separator ? images_after::some : images_after::none;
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
        if (position + 1 < length && head[position + 1] == control_label) read_control(head, length, position, found);
        position = skip_extension(head, length, position);
    }
    if (position >= length || head[position] != image_separator) return found;
    if (position + image_descriptor_length > length) return found;
    found.image_found = true;
    read_size(head + position + image_width_offset, found.image_width, found.image_height);

    const std::size_t local_length = colour_table_length(head[position + image_flags_offset]);
    const std::size_t data = position + image_descriptor_length + local_length;
    found.after = what_follows(head, length, data);
    found.local = local_length != 0;
    const std::size_t table = found.local ? position + image_descriptor_length : global_table_offset;
    const std::size_t table_length = found.local ? local_length : colour_table_length(screen_flags);
    if (table_length == 0 || table + table_length > length) return found;
    found.offset = table;
    found.entries = table_length / 3;
    return found;
}

}  // namespace sheerdot
