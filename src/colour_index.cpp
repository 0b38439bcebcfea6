#include "colour_index.hpp"

#include <cstddef>
#include <string_view>

#include "gif/transparency.hpp"

namespace sheerdot {

namespace {

// Only these count as white space, whatever the locale says.
bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

colour_index parse_colour_index(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_white_space(text[at])) ++at;

    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }

    // Keeping only the low 8 bits at every step handles any number of digits.
    unsigned value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        value = (value * 10 + static_cast<unsigned>(text[at] - '0')) & 0xFFU;
    }
    if (negative) value = (0x100U - value) & 0xFFU;
    return static_cast<colour_index>(value);
}

}  // namespace sheerdot
