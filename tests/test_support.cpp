#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/platform.hpp"

namespace sheerdot::testing {

temp_dir::temp_dir(const fs::path& base) {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    for (;;) {
        path_ = base / ("sheerdot-test-" + std::to_string(seed()) + "-" + std::to_string(counter++));
        if (fs::create_directory(path_)) return;
    }
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string gif_input(unsigned char flags, std::size_t length) {
    std::string bytes = std::string("GIF87a\x01\x00\x01\x00", 10) + static_cast<char>(flags) + '\0' + '\0';
    for (std::size_t i = 0; bytes.size() < length; ++i) {
        bytes += static_cast<char>((i * 7 + 0x2C) & 0xFF);
    }
    bytes.resize(length);
    return bytes;
}

std::string rewrite_bytes(const std::string& input) {
    temp_dir dir;
    write_file(dir / "in.gif", input);
    const int in = platform::open_input((dir / "in.gif").u8string());
    const int out = platform::open_output((dir / "out.gif").u8string());
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    const rewrite_result result = rewrite_stream(in, out);
    EXPECT_EQ(result.failure, rewrite_failure::none);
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
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

}  // namespace sheerdot::testing
