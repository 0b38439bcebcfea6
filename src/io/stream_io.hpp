// Reading and writing whole runs of bytes, and the bulk copy of everything
// after the block, over the platform's single calls. No GIF rules here.
#pragma once

#include <cstddef>

#include "io/copy_result.hpp"

namespace sheerdot::io {

// Reads until `size` bytes are in `buffer` or the input ends; sets `got` to
// the number read.
copy_result read_full(int input, unsigned char* buffer, std::size_t size, std::size_t& got);

copy_result write_all(int output, const unsigned char* data, std::size_t size);

// Copies the rest of `input` to `output`: in the kernel where the platform
// does that faster, the remainder, or all of it, through one fixed buffer.
copy_result copy_rest(int input, int output);

// The buffered route alone, also the remainder of copy_rest.
copy_result copy_rest_by_buffer(int input, int output);

}  // namespace sheerdot::io
