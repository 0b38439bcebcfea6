#include "driver.hpp"

#include <string_view>

#include "colour_index.hpp"
#include "gif/transparency.hpp"
#include "platform/platform.hpp"

namespace sheerdot {

namespace {

constexpr std::string_view usage_text =
    "Usage: sheerdot <infile> <outfile> [colour index]\n"
    "  - mark a colour of gif image as transparent\n";

// In the manner of perror: "path: description", or the description alone
// for an empty path.
void report(const std::string& path, int error_number) {
    std::string line = path.empty() ? std::string() : path + ": ";
    line += platform::error_description(error_number);
    line += '\n';
    platform::write_error(line);
}

}  // namespace

int run_sheerdot(const std::vector<std::string>& operands) {
    if (operands.size() != 2 && operands.size() != 3) {
        platform::write_error(usage_text);
        return exit_usage;
    }
    const std::string& infile = operands[0];
    const std::string& outfile = operands[1];

    const int input = platform::open_input(infile);
    if (input < 0) {
        report(infile, platform::last_error());
        return exit_file_error;
    }
    // Opening the output would truncate the input before a byte is read.
    if (platform::is_same_file(input, outfile)) {
        platform::write_error(outfile + ": input and output are the same file\n");
        return exit_file_error;
    }
    const int output = platform::open_output(outfile);
    if (output < 0) {
        report(outfile, platform::last_error());
        return exit_file_error;
    }

    if (operands.size() == 3) set_colour_index(parse_colour_index(operands[2]));

    const rewrite_result result = rewrite_stream(input, output);
    if (result.failed()) {
        report(result.failure == rewrite_failure::reading ? infile : outfile, result.error_number);
        platform::close_file(output);
        platform::remove_partial_output(outfile);
        return exit_file_error;
    }
    if (!platform::close_file(output)) {
        report(outfile, platform::last_error());
        platform::remove_partial_output(outfile);
        return exit_file_error;
    }
    platform::close_file(input);
    return exit_done;
}

}  // namespace sheerdot
