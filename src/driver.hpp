// The command-line driver: operands, files, messages and exit status.
#pragma once

#include <string>
#include <vector>

namespace sheerdot {

enum exit_status : int { exit_done = 0, exit_usage = 1, exit_file_error = 2 };

// Runs the tool on the operands after the program name (UTF-8 paths) and
// returns the exit status.
int run_sheerdot(const std::vector<std::string>& operands);

}  // namespace sheerdot
