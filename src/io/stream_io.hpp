// Reading and writing whole runs of bytes, and the bulk copy of everything
// after the block, over the platform's single calls. No GIF rules here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/copy_result.hpp"

namespace sheerdot::io {

// Reads until `size` bytes are in `buffer` or the input ends; sets `got` to
// the number read.
copy_result read_full(int input, unsigned char* buffer, std::size_t size, std::size_t& got);

// Reads until at least `least` bytes are in `buffer` or the input ends,
// each read asking for as much as the `room` left: a small file comes in
// one read. Sets `got` to the number read.
copy_result read_at_least(int input, unsigned char* buffer, std::size_t least, std::size_t room, std::size_t& got);

copy_result write_all(int output, const unsigned char* data, std::size_t size);

// Where the rest begins: how many bytes the caller has read from the input
// and written to the output so far. The copy never asks the system, since
// the input need not be a file that knows its position.
struct copy_start {
    std::uint64_t input_position = 0;
    std::uint64_t output_position = 0;
};

// Copies the rest of `input` to `output`: in the kernel where the platform
// does that faster, the remainder, or all of it, through one fixed buffer.
// Where the output is a file that can reserve space, the space for the rest
// is reserved first, and what is left of it past the end is given back.
copy_result copy_rest(int input, int output, copy_start start);

// Writes the `size` bytes at `head`, the output from its start that the
// input's first `input_position` bytes gave, then copies the rest as
// copy_rest does. The room for the output is asked for before the first
// write: on ext4 that spares even a small file written in place part of
// its cost.
copy_result write_then_copy_rest(int input, int output, const unsigned char* head, std::size_t size,
                                 std::uint64_t input_position);

// The buffered route alone, also the remainder of copy_rest; adds the number
// of bytes written to `copied`.
copy_result copy_rest_by_buffer(int input, int output, std::uint64_t input_position, std::uint64_t& copied);

}  // namespace sheerdot::io
