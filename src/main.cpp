/*
 * Runs the driver on the command-line arguments, returning its status.
 */
#include <string>
#include <vector>

#include "driver.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    // Skips argv[0], the program name.
    for (int i = 1; i < argc; ++i) operands.emplace_back(argv[i]);
    return sheerdot::run_sheerdot(operands);
}
