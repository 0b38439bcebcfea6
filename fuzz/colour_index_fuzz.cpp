// Compares parse_colour_index with a reading of the same rules that keeps
// the whole number, however many digits it has, and reduces it only at the
// end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "driver.hpp"

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The digits as an exact number in 32-bit limbs, lowest limb first.
std::vector<std::uint32_t> exact_number(std::string_view digits) {
    std::vector<std::uint32_t> limbs{0};
    for (const char digit : digits) {
        std::uint64_t carry = static_cast<std::uint64_t>(digit - '0');
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t product = std::uint64_t{limb} * 10 + carry;
            limb = static_cast<std::uint32_t>(product & 0xFFFFFFFFU);
            carry = product >> 32U;
        }
        if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    return limbs;
}

unsigned expected_index(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && is_white_space(text[start])) ++start;
    bool negative = false;
    if (start < text.size() && (text[start] == '-' || text[start] == '+')) {
        negative = text[start] == '-';
        ++start;
    }
    std::size_t end = start;
    while (end < text.size() && is_decimal_digit(text[end])) ++end;

    // 256 divides 2^32, so the lowest limb alone gives the value modulo 256.
    const unsigned magnitude = exact_number(text.substr(start, end - start)).front() % 256U;
    return negative ? (256U - magnitude) % 256U : magnitude;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const unsigned expected = expected_index(text);
    const unsigned got = sheerdot::parse_colour_index(text);
    if (got != expected) {
        std::fprintf(stderr, "parse_colour_index gave %u, the rules give %u\n", got, expected);
        std::abort();
    }
    return 0;
}
