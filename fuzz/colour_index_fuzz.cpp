// Compares parse_colour_index with the C library's strtoull, which reads
// the same white space, sign and digits in the "C" locale but by its own
// method, and reduces the whole number modulo 256 only at the end. Digit
// runs too long for strtoull are left to the table tests.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "colour_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // strtoull stops at the first NUL, as the conversion does at any byte
    // that is no digit.
    const std::string terminated(text);
    errno = 0;
    // strtoull negates as an unsigned number, modulo 2^64, which 256 divides.
    const unsigned long long value = std::strtoull(terminated.c_str(), nullptr, 10);
    if (errno == ERANGE) return 0;
    const unsigned expected = static_cast<unsigned>(value % 256U);

    const unsigned got = sheerdot::parse_colour_index(text);
    if (got != expected) {
        std::fprintf(stderr, "parse_colour_index gave %u, strtoull %llu, that is %u\n", got, value, expected);
        std::abort();
    }
    return 0;
}
