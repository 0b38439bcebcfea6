// The page's entry, beside main.cpp and windows_main.cpp: the page reads a
// file's first bytes into input_head(), calls sheerdot_rewrite, and saves
// the output head followed by the input from sheerdot_rest_from() on. It
// shows the findings in words; the module reports nothing itself.
#include <cstdint>

#include "gif/first_image.hpp"
#include "gif/transparency.hpp"
#include "platform/browser.hpp"

namespace {

using namespace sheerdot;

// What the page tells the user about a file, one bit each.
enum finding : std::uint32_t {
    finding_not_gif = 1,         // no "GIF87a" or "GIF89a" at the start
    finding_unchanged = 2,       // 4 bytes or less: copied as it is
    finding_no_block = 4,        // ends before its first block: no transparency added
    finding_control_before = 8,  // a Graphic Control Extension of its own precedes the first image
    finding_local_table = 16,    // the first image has a colour table of its own
};

struct page_run {
    std::uint32_t findings = 0;
    first_image_table table;
};

page_run last;

std::uint32_t findings_of(std::uint64_t length, std::size_t head_length, std::size_t output_length) {
    const unsigned char* head = platform::browser::input_head();
    std::uint32_t findings = 0;
    if (!has_gif_signature(head, head_length)) findings |= finding_not_gif;
    if (length <= 4) {
        findings |= finding_unchanged;
    } else if (output_length + (length - platform::browser::rest_from()) == length) {
        findings |= finding_no_block;
    }
    if (last.table.control_before) findings |= finding_control_before;
    if (last.table.local) findings |= finding_local_table;
    return findings;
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
    last.findings = findings_of(length, head_read, platform::browser::output_head_length());
    return 0;
}

SHEERDOT_EXPORT(sheerdot_output_head) const unsigned char* sheerdot_output_head() {
    return platform::browser::output_head();
}

SHEERDOT_EXPORT(sheerdot_output_head_length) std::uint32_t sheerdot_output_head_length() {
    return platform::browser::output_head_length();
}

SHEERDOT_EXPORT(sheerdot_rest_from) std::uint64_t sheerdot_rest_from() { return platform::browser::rest_from(); }

SHEERDOT_EXPORT(sheerdot_findings) std::uint32_t sheerdot_findings() { return last.findings; }

// The colour table of the first image within the head: its offset in the
// input, 0 when none was found, and its number of entries.
SHEERDOT_EXPORT(sheerdot_table_offset) std::uint32_t sheerdot_table_offset() { return last.table.offset; }
SHEERDOT_EXPORT(sheerdot_table_entries) std::uint32_t sheerdot_table_entries() { return last.table.entries; }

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
