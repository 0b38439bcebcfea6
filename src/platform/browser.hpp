// The browser's files, as the page hands them over. The input is a file of
// known length whose first bytes the page has read into input_head(); the
// output is what the pass writes before the rest. The rest of the input the
// browser copies itself, as a slice of the file, where other platforms copy
// in the kernel: it never passes through this module's memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sheerdot::platform::browser {

constexpr int input_descriptor = 3;
constexpr int output_descriptor = 4;

// Enough for every byte the pass reads itself, and for the blocks that come
// before a first image in files as they are made.
constexpr std::size_t head_capacity = std::size_t{64} * 1024;

unsigned char* input_head();

// A new run: the input has `length` bytes, of which the first `head_length`
// stand in input_head(); the output is empty.
void start_run(std::uint64_t length, std::size_t head_length);

const unsigned char* output_head();
std::size_t output_head_length();

// The offset from which the output goes on with the input to its end; the
// input's length when nothing follows the head.
std::uint64_t rest_from();

}  // namespace sheerdot::platform::browser
