// Raw reads and writes for the rewriting pass, and the bulk copy of
// everything after the block. The platform's own calls live behind this.
#ifndef SHEERDOT_GIF_STREAM_IO_HPP
#define SHEERDOT_GIF_STREAM_IO_HPP

#include <cstddef>

#include "gif/transparency.hpp"

namespace sheerdot {

// Reads until `size` bytes are in `buffer` or the input ends; sets `got` to
// the number read. False on a read error, with errno set.
bool read_full(int input, unsigned char* buffer, std::size_t size, std::size_t& got);

// False on a write error, with errno set.
bool write_all(int output, const unsigned char* data, std::size_t size);

// Copies the rest of `input` to `output`: in the kernel where that is faster
// (on Linux, from a file into a pipe or socket), the remainder, or all of
// it, through one fixed buffer.
rewrite_result copy_rest(int input, int output);

// The buffered route alone, also the fallback of copy_rest.
rewrite_result copy_rest_by_buffer(int input, int output);

}  // namespace sheerdot

#endif
