// The transparency block and the pass that writes it into a GIF stream.
#ifndef SHEERDOT_GIF_TRANSPARENCY_HPP
#define SHEERDOT_GIF_TRANSPARENCY_HPP

#include <array>
#include <cstddef>
#include <cstdint>

namespace sheerdot {

using colour_index = std::uint8_t;

constexpr std::size_t transparency_block_size = 8;
using transparency_block_bytes = std::array<unsigned char, transparency_block_size>;

// The one Graphic Control Extension of the run: transparent colour flag on,
// no delay, no disposal method, colour index 1 until set otherwise.
const transparency_block_bytes& transparency_block();
void set_colour_index(colour_index index);

enum class rewrite_failure { none, reading, writing };

// What the driver needs to name the failing file; error_number is the
// platform's errno value of the failed call.
struct rewrite_result {
    rewrite_failure failure = rewrite_failure::none;
    int error_number = 0;
};

// Copies `input` to `output` (open file descriptors, binary, read and written
// strictly forward), setting the version to "89a" and writing the
// transparency block in front of the first data block.
rewrite_result rewrite_stream(int input, int output);

}  // namespace sheerdot

#endif
