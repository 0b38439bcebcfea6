// The transparency block and the pass that writes it into a GIF stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/copy_result.hpp"

namespace sheerdot {

using colour_index = std::uint8_t;

constexpr std::size_t transparency_block_size = 8;
using transparency_block_bytes = std::array<unsigned char, transparency_block_size>;

// The one Graphic Control Extension of the run: transparent colour flag on,
// no delay, no disposal method, colour index 1 until set otherwise.
const transparency_block_bytes& transparency_block();
void set_colour_index(colour_index index);

// The length in bytes of the colour table that a flags byte announces (the
// screen descriptor's for the global table, an image's for its own): 0 when
// its top bit is clear.
std::size_t colour_table_length(unsigned char flags);

// The input offset in front of which the block goes: after the header, the
// screen descriptor and the global colour table.
std::size_t insert_offset_for(unsigned char screen_flags);

// What the driver needs to name the failing file: the side that failed and
// the platform's error number of the failed call.
using rewrite_failure = io::copy_failure;
using rewrite_result = io::copy_result;

// Copies `input` to `output` (open file descriptors, binary, read and written
// strictly forward), setting the version to "89a" and writing the
// transparency block in front of the first data block.
rewrite_result rewrite_stream(int input, int output);

}  // namespace sheerdot
