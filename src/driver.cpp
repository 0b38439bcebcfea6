#include "driver.hpp"

#include <string>
#include <string_view>
#include <vector>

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

int refuse_same_file(const std::string& outfile) {
    platform::write_error(outfile + ": input and output are the same file\n");
    return exit_file_error;
}

// The partial output goes before the message: a standard error that ends
// the process (a closed pipe) must not leave it behind.
int give_up(const std::string& path, int error_number, const std::string& outfile) {
    const platform::discard_outcome cleanup = platform::discard_output();
    report(path, error_number);
    if (cleanup.error != 0) {
        report(outfile + (cleanup.emptied ? ": emptied but not removed" : ": partial output not removed"),
               cleanup.error);
    }
    return exit_file_error;
}

}  // namespace

int run_sheerdot(const std::vector<std::string>& operands) {
    if (operands.size() != 2 && operands.size() != 3) {
        platform::write_error(usage_text);
        return exit_usage;
    }
    const std::string& infile = operands[0];
    const std::string& outfile = operands[1];
    platform::prepare_process();
    platform::look_at_output(outfile);

    const int input = platform::open_input(infile);
    if (input < 0) {
        report(infile, platform::last_error());
        return exit_file_error;
    }
    const int output = platform::open_output(outfile);
    if (output < 0) {
        const int error = platform::last_error();
        // That the input cannot be its own output says more than why it
        // cannot be written, as cp says it whatever the permissions.
        if (platform::leads_to(outfile, input)) return refuse_same_file(outfile);
        report(outfile, error);
        return exit_file_error;
    }
    // The files as opened, not their names: a link swapped in between could
    // otherwise have the run empty its own input.
    if (platform::is_same_file(input, output)) {
        platform::discard_output();
        return refuse_same_file(outfile);
    }
    if (!platform::claim_output(output)) return give_up(outfile, platform::last_error(), outfile);

    if (operands.size() == 3) set_colour_index(parse_colour_index(operands[2]));

    const rewrite_result result = rewrite_stream(input, output);
    if (result.failed()) {
        return give_up(result.failure == rewrite_failure::reading ? infile : outfile, result.error_number, outfile);
    }
    if (!platform::keep_output()) return give_up(outfile, platform::last_error(), outfile);
    platform::close_file(input);
    return exit_done;
}

}  // namespace sheerdot
