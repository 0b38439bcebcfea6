// The command-line driver: operands, files, messages and exit status.
#ifndef SHEERDOT_DRIVER_HPP
#define SHEERDOT_DRIVER_HPP

#include <string>
#include <string_view>
#include <vector>

#include "gif/transparency.hpp"

namespace sheerdot {

enum exit_status : int { exit_done = 0, exit_usage = 1, exit_file_error = 2 };

// Decimal text to a palette index, modulo 256; never fails.
colour_index parse_colour_index(std::string_view text);

// Runs the tool on the operands after the program name (UTF-8 paths) and
// returns the exit status.
int run_sheerdot(const std::vector<std::string>& operands);

}  // namespace sheerdot

#endif
