// The output the tool must write for an input, built straight from the
// three length cases rather than from the pass: shared by the tests and the
// fuzz target, which both hold the pass against it.
#pragma once

#include <cstddef>
#include <string>

#include "gif/transparency.hpp"

namespace sheerdot::testing {

inline std::string expected_output(const std::string& input, colour_index index = 1) {
    std::size_t k = 13;
    if (input.size() > 10 && (static_cast<unsigned char>(input[10]) & 0x80) != 0) {
        const unsigned n = static_cast<unsigned char>(input[10]) & 7U;
        std::size_t entries = 1;
        for (unsigned i = 0; i <= n; ++i) entries *= 2;
        k = 13 + 3 * entries;
    }
    std::string out = input;
    if (out.size() >= 5) out[4] = '9';
    if (out.size() > k) {
        const char block[] = {0x21, static_cast<char>(0xF9), 0x04, 0x01, 0x00, 0x00, static_cast<char>(index), 0x00};
        out.insert(k, block, sizeof block);
    }
    return out;
}

}  // namespace sheerdot::testing
