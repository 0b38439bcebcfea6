// The page's entry, beside main.cpp and windows_main.cpp: the page reads a
// file's first bytes into input_head(), calls sheerdot_rewrite, and saves
// the output head followed by the input from sheerdot_rest_from() on. It
// shows what the run found in words; the module reports nothing itself.
#include <cstdint>

#include "gif/first_image.hpp"
#include "gif/layout.hpp"
#include "gif/transparency.hpp"
#include "platform/browser.hpp"

namespace {

using namespace sheerdot;

// What the page tells the user about the last file, beyond its colour
// table, which tells whether a control extension of its own precedes the
// first image and whether that image has a table of its own.
struct page_run {
    bool not_gif = false;    // no "GIF87a" or "GIF89a" at the start
    bool unchanged = false;  // 4 bytes or less: copied as it is
    bool no_block = false;   // ends before its first block: no transparency added
    // The entries of the global colour table, 0 where the flags announce
    // none or the head ends within it: known even when the first image
    // starts past the head.
    std::size_t global_entries = 0;
    first_image_table table;
};

page_run last;

void find_what_to_tell(std::uint64_t length, std::size_t head_length, std::size_t output_length) {
    last.not_gif = !has_gif_signature(platform::browser::input_head(), head_length);
    last.unchanged = length <= 4;
    last.no_block = !last.unchanged && output_length + (length - platform::browser::rest_from()) == length;
    last.global_entries = 0;
    if (head_length <= layout::screen_flags_offset) return;
    const std::size_t table_length = colour_table_length(platform::browser::input_head()[layout::screen_flags_offset]);
    if (table_length != 0 && layout::global_table_offset + table_length <= head_length) {
        last.global_entries = table_length / 3;
    }
}

}  // namespace

#define SHEERDOT_EXPORT(name) extern "C" __attribute__((export_name(#name)))

SHEERDOT_EXPORT(sheerdot_input_head) unsigned char* sheerdot_input_head() { return platform::browser::input_head(); }

SHEERDOT_EXPORT(sheerdot_head_capacity) std::uint32_t sheerdot_head_capacity() {
    return platform::browser::head_capacity;
}

// One file, `length` bytes long, its first `head_length` bytes in
// input_head(). Returns 0, or the error number of a failed read or write.
SHEERDOT_EXPORT(sheerdot_rewrite)
int sheerdot_rewrite(std::uint64_t length, std::uint32_t head_length, std::uint32_t index) {
    platform::browser::start_run(length, head_length);
    set_colour_index(static_cast<colour_index>(index));
    const rewrite_result result =
        rewrite_stream(platform::browser::input_descriptor, platform::browser::output_descriptor);
    if (result.failed()) return result.error_number;
    const std::size_t head_read =
        head_length < platform::browser::head_capacity ? head_length : platform::browser::head_capacity;
    last.table = find_first_image_table(platform::browser::input_head(), head_read);
    find_what_to_tell(length, head_read, platform::browser::output_head_length());
    return 0;
}

SHEERDOT_EXPORT(sheerdot_output_head) const unsigned char* sheerdot_output_head() {
    return platform::browser::output_head();
}

SHEERDOT_EXPORT(sheerdot_output_head_length) std::uint32_t sheerdot_output_head_length() {
    return platform::browser::output_head_length();
}

SHEERDOT_EXPORT(sheerdot_rest_from) std::uint64_t sheerdot_rest_from() { return platform::browser::rest_from(); }

// What the last run found, each 1 or 0, by name: the page reads them one by
// one, so that no number stands for a finding in both.
SHEERDOT_EXPORT(sheerdot_found_not_gif) std::uint32_t sheerdot_found_not_gif() { return last.not_gif ? 1 : 0; }
SHEERDOT_EXPORT(sheerdot_found_unchanged) std::uint32_t sheerdot_found_unchanged() { return last.unchanged ? 1 : 0; }
SHEERDOT_EXPORT(sheerdot_found_no_block) std::uint32_t sheerdot_found_no_block() { return last.no_block ? 1 : 0; }
SHEERDOT_EXPORT(sheerdot_found_control_before) std::uint32_t sheerdot_found_control_before() {
    return last.table.control_before ? 1 : 0;
}
SHEERDOT_EXPORT(sheerdot_found_image) std::uint32_t sheerdot_found_image() { return last.table.image_found ? 1 : 0; }
SHEERDOT_EXPORT(sheerdot_found_local_table) std::uint32_t sheerdot_found_local_table() {
    return last.table.local ? 1 : 0;
}

// The colour table of the first image within the head: its offset in the
// input, 0 when none was found, and its number of entries.
SHEERDOT_EXPORT(sheerdot_table_offset) std::uint32_t sheerdot_table_offset() { return last.table.offset; }
SHEERDOT_EXPORT(sheerdot_table_entries) std::uint32_t sheerdot_table_entries() { return last.table.entries; }

SHEERDOT_EXPORT(sheerdot_global_entries) std::uint32_t sheerdot_global_entries() {
    return static_cast<std::uint32_t>(last.global_entries);
}

// The sizes of the logical screen and of the first image, in pixels; 0 where
// the head ends first.
SHEERDOT_EXPORT(sheerdot_screen_width) std::uint32_t sheerdot_screen_width() { return last.table.screen_width; }
SHEERDOT_EXPORT(sheerdot_screen_height) std::uint32_t sheerdot_screen_height() { return last.table.screen_height; }
SHEERDOT_EXPORT(sheerdot_image_width) std::uint32_t sheerdot_image_width() { return last.table.image_width; }
SHEERDOT_EXPORT(sheerdot_image_height) std::uint32_t sheerdot_image_height() { return last.table.image_height; }

// Whether another image follows the first: 0 where the head ends first, 1
// none, 2 one does.
SHEERDOT_EXPORT(sheerdot_images_after) std::uint32_t sheerdot_images_after() {
    return static_cast<std::uint32_t>(last.table.after);
}

// The file's own control extension nearest the first image, which viewers
// follow rather than the one the copy puts in front of it: 1 when it marks
// a colour transparent, and the index of that colour.
SHEERDOT_EXPORT(sheerdot_own_control_transparent) std::uint32_t sheerdot_own_control_transparent() {
    return last.table.control_transparent ? 1 : 0;
}
SHEERDOT_EXPORT(sheerdot_own_control_index) std::uint32_t sheerdot_own_control_index() {
    return last.table.control_index;
}
