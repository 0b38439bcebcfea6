/*
 * Supplies the tests with temporary directories, whole-file reading and writing, and GIF-like
 * inputs that come out the same on every run. rewrite_bytes ties these together: it writes the
 * input to a fresh directory, runs the pass between two descriptors and reads the result back.
 * Separately, a listener that is registered during static initialisation prints a line for each
 * skipped test.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "gif/transparency.hpp"
#include "io/stream_io.hpp"
#include "platform/platform.hpp"

namespace sheerdot::testing {

namespace {

// CTest lists a skipped test as "(Skipped)" and keeps what it printed only in
// its log, Testing/Temporary/LastTest.log: one line there for each skip, with
// the test's name and the reason, that a grep for "^Skipped " finds.
// The test's name is taken when it starts: GoogleTest reports a result while
// holding the lock that asking it for the current test would take again.
class skip_reasons : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        name_ = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.skipped()) return;
        std::string why = result.message();
        // Newlines become spaces to keep the reason on one line. If nothing but spaces is left,
        // find_last_not_of gives npos, npos + 1 wraps to 0 and the whole text is erased.
        std::replace(why.begin(), why.end(), '\n', ' ');
        why.erase(why.find_last_not_of(' ') + 1);
        std::printf("Skipped %s: %s\n", name_.c_str(), why.c_str());
    }

    std::string name_;
};

// GoogleTest owns and deletes the listeners appended to its list.
[[maybe_unused]] const bool skip_reasons_listed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new skip_reasons);
    return true;
}();

}  // namespace

temp_dir::temp_dir(const fs::path& base) {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    for (;;) {
        path_ = base / ("sheerdot-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
        // False means that the name is taken, so another is tried; other errors, such as a missing
        // base, throw and end the loop. The counter keeps names apart within the process, the
        // random number between processes.
        if (fs::create_directory(path_)) return;
    }
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // The overload with an error code does not throw, as a destructor must not; what cannot be
    // removed stays behind.
    fs::remove_all(path_, ignored);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, without a test failure.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT returns from this function only; the calling test goes on, marked as failed.
    ASSERT_TRUE(out.good()) << path;
}

std::string gif_input(unsigned char flags, std::size_t length) {
    std::string bytes = std::string("GIF87a\x01\x00\x01\x00", 10) + static_cast<char>(flags) + '\0' + '\0';
    // Starts 0x2C, 0x33, 0x3A and repeats after 256 bytes. Up to length 13 the loop adds nothing,
    // and the resize below cuts the head short.
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        bytes += static_cast<char>((i * 7 + 0x2C) & 0xFF);
    }
    bytes.resize(length);
    return bytes;
}

std::string unrepeating_input(unsigned char flags, std::size_t length) {
    std::string bytes(length, '\0');
    // The standard fixes this generator's sequence, so the same flags give the same bytes on every
    // platform.
    std::mt19937 generator(flags);
    std::generate(bytes.begin(), bytes.end(), [&generator] { return static_cast<char>(generator() & 0xFF); });
    return bytes.replace(0, 13, gif_input(flags, 13));
}

std::string first_difference(const std::string& got, const std::string& want) {
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return "lengths " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(at);
}

std::string read_all(int descriptor) {
    std::string bytes;
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    std::size_t got = 0;
    // A got of 0 marks the end. A read error also ends the loop, and the caller gets what came
    // before it.
    while (!io::read_full(descriptor, buffer.data(), buffer.size(), got).failed() && got > 0) {
        bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    return bytes;
}

std::string rewrite_bytes(const std::string& input) {
    temp_dir dir;
    write_file(dir / "in.gif", input);
    const int in = platform::open_input((dir / "in.gif").u8string());
    const int out = open_for_writing(dir / "out.gif");
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    const rewrite_result result = rewrite_stream(in, out);
    EXPECT_EQ(result.failure, rewrite_failure::none);
    // Closed before the file is read back by name, and before dir removes it.
    platform::close_file(out);
    platform::close_file(in);
    return read_file(dir / "out.gif");
}

bool can_open(const std::string& path) {
    const int descriptor = platform::open_input(path);
    if (descriptor < 0) return false;
    platform::close_file(descriptor);
    return true;
}

std::string lines(const std::string& text) {
#ifdef _WIN32
    std::string out;
    for (char c : text) {
        // "a\n" becomes "a\r\n"; a '\r' already in the text is kept, so text passed in should hold
        // bare newlines.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

}  // namespace sheerdot::testing
