/*
 * Converts between UTF-16 and 8-bit text by way of single code points. Going out, a surrogate pair
 * is joined into one code point before it is encoded; coming back, sequences are decoded one at a
 * time and split into a pair where needed. A surrogate without a partner goes through both
 * directions as an ordinary three-byte code point. Neither direction reports an error: bytes that
 * cannot be decoded turn into U+FFFD.
 */
#include "platform/wtf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace sheerdot {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_code_point(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t code_point) {
    if (code_point < 0x10000) {
        out += static_cast<char16_t>(code_point);
        return;
    }
    // Leaves a 20-bit value, ten bits for each surrogate. U+1F5BC becomes 0xF5BC, whose halves
    // 0x3D and 0x1BC give D83D DDBC.
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
}

// Decodes the sequence at `at` and moves past it; one byte and U+FFFD when
// the bytes there are not a well-formed, shortest-form sequence.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
        ++at;
        return replacement_character;
    }
    // The caller keeps `at` below the size, so the subtraction cannot wrap, and the loop below may
    // index without a further check.
    if (text.size() - at < length) {
        ++at;
        return replacement_character;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is given up, so the bytes after it are tried afresh: E2 41 42
            // gives U+FFFD, "A", "B".
            ++at;
            return replacement_character;
        }
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below 0x80, and F4 90 80 80 to 0x110000; both are refused. Surrogates
    // are let through on purpose: ED A0 80 gives 0xD800.
    if (code_point < smallest || code_point > 0x10FFFF) {
        ++at;
        return replacement_character;
    }
    at += length;
    return code_point;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        char32_t unit = text[at];
        // A high surrogate at the very end, or before anything but a low one, is written alone.
        if (is_high_surrogate(unit) && at + 1 < text.size() && is_low_surrogate(text[at + 1])) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            ++at;
        }
        append_code_point(out, unit);
    }
    return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input: a sequence never gives more units than it has bytes.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) append_utf16(out, next_code_point(text, at));
    return out;
}

}  // namespace sheerdot
