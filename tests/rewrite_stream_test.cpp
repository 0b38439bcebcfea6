/*
 * Feeds crafted byte strings to rewrite_stream and to the two copy functions, and compares the
 * bytes or the error that come out. The byte tests call rewrite_bytes, which runs the pass on
 * temporary files, and check its result against strings put together by hand or against
 * expected_output. The CopyRoute tests drive descriptors and pipes directly; where a thread reads
 * the pipe, the write end has to close before that thread is joined. The failure tests provoke a
 * system error and check which side it is blamed on and its number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <ostream>
#include <string>
#include <thread>

#include "colour_index_fixture.hpp"
#include "expected_output.hpp"
#include "gif/transparency.hpp"
#include "io/copy_result.hpp"
#include "io/stream_io.hpp"
#include "platform/platform.hpp"
#include "platform_errors.hpp"
#include "test_support.hpp"

namespace {

using namespace sheerdot::testing;
using sheerdot::rewrite_failure;
namespace io = sheerdot::io;
namespace platform = sheerdot::platform;

// A Graphic Control Extension: transparency flag set, delay 0, colour index 1. The explicit length
// is needed because a plain conversion would stop at the first zero byte.
const std::string block = std::string("\x21\xF9\x04\x01\x00\x00\x01\x00", 8);

class RewriteStream : public sheerdot::testing::index_one_fixture {};

std::string head_with_version_nine(std::string bytes) {
    bytes[4] = '9';
    return bytes;
}

TEST_F(RewriteStream, ShortInputs) {
    EXPECT_EQ(rewrite_bytes(""), "");
    // Four bytes end before the version digit at index 4 and pass unchanged; a fifth is enough for
    // it to become '9'.
    EXPECT_EQ(rewrite_bytes("GIF8"), "GIF8");
    EXPECT_EQ(rewrite_bytes("GIF87"), "GIF89");
    EXPECT_EQ(rewrite_bytes("GIF89a"), "GIF89a");
    // Header and screen descriptor alone: nothing follows them, so no block is inserted.
    const std::string thirteen = gif_input(0x00, 13);
    EXPECT_EQ(rewrite_bytes(thirteen), head_with_version_nine(thirteen));
}

TEST_F(RewriteStream, FourteenBytesWithoutTableGetTheBlockBeforeTheLast) {
    const std::string input = gif_input(0x00, 14);
    const std::string output = rewrite_bytes(input);
    ASSERT_EQ(output.size(), 22U);
    EXPECT_EQ(output, head_with_version_nine(input).substr(0, 13) + block + input.substr(13));
}

struct table_case {
    unsigned char flags;
    // 13 without a table, otherwise 13 + 3 * 2^(n + 1), with n the low three bits of flags. For
    // 0x82, n is 2: 8 colours of 3 bytes make 24, so 37.
    std::size_t insert_offset;
};

void PrintTo(const table_case& c, std::ostream* os) {
    *os << "flags 0x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << unsigned{c.flags}
        << std::dec << " -> " << c.insert_offset;
}

class TableSize : public sheerdot::testing::index_one_fixture, public ::testing::WithParamInterface<table_case> {};

TEST_P(TableSize, BlockGoesRightAfterTheTable) {
    const std::size_t k = GetParam().insert_offset;
    const std::string input = gif_input(GetParam().flags, k + 5);
    const std::string output = rewrite_bytes(input);
    EXPECT_EQ(output, head_with_version_nine(input).substr(0, k) + block + input.substr(k));
}

TEST_P(TableSize, EveryLengthAroundTheTableMatchesTheRules) {
    const std::size_t k = GetParam().insert_offset;
    // The small lengths straddle the bytes that decide the result: the version digit at index 4,
    // the flags at index 10 and the end of the screen descriptor at 13. Those around k do the same
    // for the end of the table.
    for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{5}, std::size_t{10}, std::size_t{11},
                               std::size_t{12}, std::size_t{13}, std::size_t{14}, k - 1, k, k + 1, k + 2, k + 1000,
                               // Around what the first read asks for.
                               std::size_t{65535}, std::size_t{65536}, std::size_t{65537}}) {
        const std::string input = gif_input(GetParam().flags, length);
        EXPECT_EQ(rewrite_bytes(input), expected_output(input)) << "length " << length;
    }
}

// Where each read lands in the copy buffer depends on the insert offset.
TEST_P(TableSize, InputsBeyondTheCopyBufferKeepEveryByte) {
    const std::string input = unrepeating_input(GetParam().flags);
    EXPECT_TRUE(rewrite_bytes(input) == expected_output(input));
}

// Bits 6 to 3 play no part, and the size bits count only with bit 7.
INSTANTIATE_TEST_SUITE_P(Flags, TableSize,
                         ::testing::Values(table_case{0x00, 13}, table_case{0x07, 13}, table_case{0x78, 13},
                                           table_case{0x80, 19}, table_case{0x81, 25}, table_case{0x82, 37},
                                           table_case{0x83, 61}, table_case{0x84, 109}, table_case{0x85, 205},
                                           table_case{0x86, 397}, table_case{0x87, 781}, table_case{0xF7, 781}),
                         [](const ::testing::TestParamInfo<table_case>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so 0xF7 becomes flags_F7, one hex digit for each half of the
                             // byte.
                             const char* digits = "0123456789ABCDEF";
                             return std::string("flags_") + digits[info.param.flags >> 4] +
                                    digits[info.param.flags & 15];
                         });

TEST_F(RewriteStream, ExistingExtensionFollowsTheNewBlockAndLaterBytesStay) {
    // A 2-entry table, then a Graphic Control Extension, an image and another.
    const std::string head = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(6, '\x11');
    // Flags 0x80 put the insert offset at 13 + 6 = 19, the end of head. The lengths are spelled
    // out because of the zero bytes inside.
    const std::string rest = std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8) +
                             std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0", 15) +
                             std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 16);
    EXPECT_EQ(rewrite_bytes(head + rest), head + block + rest);
}

TEST_F(RewriteStream, NotAGifIsTreatedTheSame) {
    // 'x' is 0x78, so the flags byte at index 10 has bit 7 clear and the block goes to 13, as
    // without a table.
    const std::string input(100, 'x');
    std::string expected = input;
    expected[4] = '9';
    expected.insert(13, block);
    EXPECT_EQ(rewrite_bytes(input), expected);
}

TEST_F(RewriteStream, WritesTheColourIndexSetBeforeThePass) {
    const std::string input = gif_input(0x80, 40);
    // rewrite_bytes takes no index, so the value has to be in place before the call. 200 differs
    // from the 1 in block, so a fixed index would show.
    sheerdot::set_colour_index(200);
    EXPECT_EQ(rewrite_bytes(input), expected_output(input, 200));
}

TEST_F(RewriteStream, CopiesInputsBeyondTheCopyBuffer) {
    std::string input = gif_input(0xF7, 3 * 1024 * 1024 + 17);
    // The filler of gif_input repeats every 256 bytes, which could hide a chunk copied from the
    // wrong place. These marks break the period: byte 8186 becomes 8186 >> 12 = 1. The flags at
    // index 10 are not touched.
    for (std::size_t i = 0; i < input.size(); i += 4093) input[i] = static_cast<char>(i >> 12);
    EXPECT_EQ(rewrite_bytes(input), expected_output(input));
}

// Both copy routes, and a pipe on either side of the pass.
class CopyRoute : public ::testing::Test {
protected:
    void SetUp() override {
        input_ = gif_input(0x87, 1024 * 1024 + 3);
        for (std::size_t i = 0; i < input_.size(); i += 997) input_[i] = static_cast<char>(i);
        write_file(dir_ / "in.gif", input_);
    }

    int open_in() { return platform::open_input((dir_ / "in.gif").u8string()); }
    // Each route starts afresh.
    int open_out() { return open_for_writing(dir_ / "out.gif"); }

    temp_dir dir_;
    std::string input_;
};

// Drops the count of copied bytes, so that the tests can choose between this and copy_rest in one
// expression. input_position is how much the caller has already read.
io::copy_result copy_by_buffer(int input, int output, std::uint64_t input_position) {
    std::uint64_t copied = 0;
    return io::copy_rest_by_buffer(input, output, input_position, copied);
}

// copy_rest hands a pipe to the kernel and a file to the buffered loop;
// copy_rest_by_buffer always takes the loop. All four must agree.
TEST_F(CopyRoute, KernelAndBufferedRoutesGiveTheSameBytes) {
    for (bool buffered : {false, true}) {
        for (bool into_pipe : {false, true}) {
            const int in = open_in();
            std::size_t got = 0;
            // Taking a head off first makes the copy start inside the file; a route that began
            // again at offset 0 would repeat these 10 bytes.
            unsigned char head[10];
            ASSERT_FALSE(io::read_full(in, head, sizeof head, got).failed());
            int ends[2] = {-1, -1};
            int out = -1;
            if (into_pipe) {
                ASSERT_TRUE(make_pipe(ends));
                out = ends[1];
            } else {
                out = open_out();
            }
            std::string received;
            // The input is over 1 MiB, more than a pipe holds by default, so the copy would block
            // without a reader beside it. For a file the thread ends at once.
            std::thread reader([&] {
                if (into_pipe) received = read_all(ends[0]);
            });
            ASSERT_FALSE(io::write_all(out, head, got).failed());
            const auto result = buffered ? copy_by_buffer(in, out, got) : io::copy_rest(in, out, {got, got});
            // This comes before the join because read_all waits for the end of the pipe, which is
            // reached only once the write end is closed.
            platform::close_file(out);
            reader.join();
            if (into_pipe) platform::close_file(ends[0]);
            platform::close_file(in);
            if (!into_pipe) received = read_file(dir_ / "out.gif");
            EXPECT_EQ(result.failure, rewrite_failure::none);
            EXPECT_EQ(received, input_) << (buffered ? "buffered" : "kernel")
                                        << (into_pipe ? " into a pipe" : " into a file");
        }
    }
}

// A reader that goes away makes the kernel route fail inside the copy; the
// failure must be the output's.
TEST_F(CopyRoute, ClosedPipeIsAWriteErrorOnBothRoutes) {
    ignore_broken_pipe_signal();
    for (bool buffered : {false, true}) {
        int ends[2];
        ASSERT_TRUE(make_pipe(ends));
        // The only read end is gone before the copy starts, so the failure does not depend on how
        // much a pipe can hold.
        platform::close_file(ends[0]);
        const int in = open_in();
        const auto result = buffered ? copy_by_buffer(in, ends[1], 0) : io::copy_rest(in, ends[1], {});
        platform::close_file(ends[1]);
        platform::close_file(in);
        EXPECT_EQ(result.failure, rewrite_failure::writing) << (buffered ? "buffered" : "kernel");
        EXPECT_EQ(result.error_number, error_number(failure::closed_pipe));
    }
}

TEST_F(CopyRoute, PipeAsOutput) {
    int ends[2];
    ASSERT_TRUE(make_pipe(ends));
    std::string received;
    std::thread reader([&] { received = read_all(ends[0]); });
    const int in = open_in();
    const auto result = sheerdot::rewrite_stream(in, ends[1]);
    platform::close_file(ends[1]);
    reader.join();
    platform::close_file(ends[0]);
    platform::close_file(in);
    EXPECT_EQ(result.failure, rewrite_failure::none);
    EXPECT_EQ(received, expected_output(input_));
}

TEST_F(CopyRoute, PipeAsInputInSmallPieces) {
    int ends[2];
    ASSERT_TRUE(make_pipe(ends));
    // Pieces smaller than the head make the pass gather it over many reads.
    std::thread writer([&] {
        for (std::size_t at = 0; at < input_.size(); at += 7) {
            io::write_all(ends[1], reinterpret_cast<const unsigned char*>(input_.data()) + at,
                          std::min<std::size_t>(7, input_.size() - at));
            // Yielding during the first 2000 bytes gives the pass a chance to read between pieces.
            // That covers the whole head, since the table for flags 0x87 ends at 781.
            if (at < 2000) std::this_thread::yield();
        }
        platform::close_file(ends[1]);
    });
    const int out = open_out();
    const auto result = sheerdot::rewrite_stream(ends[0], out);
    // Joined while the read end is still open, so that the writer does not meet a pipe without a
    // reader.
    writer.join();
    platform::close_file(ends[0]);
    platform::close_file(out);
    EXPECT_EQ(result.failure, rewrite_failure::none);
    EXPECT_EQ(read_file(dir_ / "out.gif"), expected_output(input_));
}

TEST(RewriteStreamFailure, ReadErrorIsReportedAsReading) {
    if (!can_open("/proc/self/mem")) GTEST_SKIP() << "needs /proc/self/mem, a file that fails to read";
    // On Linux offset 0 of this file stands for address 0, which is normally not mapped: opening
    // succeeds and reading fails.
    const int in = platform::open_input("/proc/self/mem");
    ASSERT_GE(in, 0);
    temp_dir dir;
    const int out = open_for_writing(dir / "out");
    const auto result = sheerdot::rewrite_stream(in, out);
    platform::close_file(in);
    platform::close_file(out);
    EXPECT_EQ(result.failure, rewrite_failure::reading);
    EXPECT_EQ(result.error_number, error_number(failure::failed_read));
}

TEST(RewriteStreamFailure, FullDiskIsReportedAsWriting) {
    if (!can_open("/dev/full")) GTEST_SKIP() << "needs /dev/full, a device that is always full";
    temp_dir dir;
    write_file(dir / "in.gif", gif_input(0x80, 100));
    const int in = platform::open_input((dir / "in.gif").u8string());
    const int out = platform::open_output("/dev/full");
    ASSERT_GE(out, 0);
    const auto result = sheerdot::rewrite_stream(in, out);
    platform::close_file(in);
    // Takes no descriptor: it belongs with open_output, where the other tests pair
    // open_for_writing with close_file.
    platform::discard_output();
    EXPECT_EQ(result.failure, rewrite_failure::writing);
    EXPECT_EQ(result.error_number, error_number(failure::full_disk));
}

// A file size limit makes the write fail past the head, inside the bulk copy,
// on both routes.
TEST(RewriteStreamFailure, WriteErrorInsideTheBulkCopy) {
    if (!posix_facilities()) GTEST_SKIP() << "needs a file size limit (setrlimit)";
    temp_dir dir;
    write_file(dir / "in.gif", gif_input(0xF7, std::size_t{600} * 1024));
    for (bool buffered : {false, true}) {
        const int in = platform::open_input((dir / "in.gif").u8string());
        const int out = open_for_writing(dir / "out.gif");
        unsigned char head[1000];
        std::size_t got = 0;
        ASSERT_FALSE(io::read_full(in, head, sizeof head, got).failed());
        ASSERT_FALSE(io::write_all(out, head, got).failed());
        // Set only after the head is written: 1000 of the 204800 bytes allowed are then used and
        // the input has 614400, so the limit is met within the copy.
        ASSERT_TRUE(set_file_size_limit(200ULL * 1024));
        const auto result = buffered ? copy_by_buffer(in, out, got) : io::copy_rest(in, out, {got, got});
        // The limit holds for the whole process, so it is lifted before anything else is written,
        // a report of the checks below included.
        clear_file_size_limit();
        platform::close_file(in);
        platform::close_file(out);
        EXPECT_EQ(result.failure, rewrite_failure::writing) << (buffered ? "buffered" : "kernel");
        EXPECT_EQ(result.error_number, EFBIG);
    }
}

}  // namespace
