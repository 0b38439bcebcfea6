/*
 * Runs the tool on real files and checks its exit status, both output streams and the bytes left
 * on disk. Status 0 stands for a finished copy, 1 for a wrong number of operands and 2 for a file
 * that could not be used. Most tests share a fixture that writes a small input first, and compare
 * the result with what expected_output builds from the same bytes. Tests that need special devices
 * or FIFOs skip themselves where these are missing.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ios>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "expected_output.hpp"
#include "gif/transparency.hpp"
#include "platform_errors.hpp"
#include "test_support.hpp"

namespace {

using namespace sheerdot::testing;

const std::string usage =
    "Usage: sheerdot <infile> <outfile> [colour index]\n"
    "  - mark a colour of gif image as transparent\n";

// Googletest builds a new fixture object for each test, so tests share no members and may run in
// any order. `input_` keeps the bytes of in.gif in memory, which lets a test check afterwards that
// the tool left the file alone.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir_ / "in.gif", input_); }

    // u8string gives UTF-8 on every platform, where string() on Windows would go through the ANSI
    // code page. In C++17 it returns a std::string; from C++20 on it no longer does.
    std::string in() const { return (dir_ / "in.gif").u8string(); }
    std::string out() const { return (dir_ / "out.gif").u8string(); }

    temp_dir dir_;
    const std::string input_ = gif_input(0x80, 64);
};

TEST_F(CommandLine, WrongOperandCountPrintsUsageAndTouchesNothing) {
    // None, one and four operands, on either side of the accepted two and three. An empty string
    // counts as an operand like any other.
    const std::vector<std::vector<std::string>> cases = {
        {}, {in()}, {in(), out(), "3", "extra"}, {"-"}, {"", "", "", ""}};
    for (const auto& operands : cases) {
        const tool_run run = run_tool(operands);
        EXPECT_EQ(run.status, 1) << operands.size() << " operands";
        EXPECT_EQ(run.err, lines(usage));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out()));
    }
}

TEST_F(CommandLine, TwoOperandsWriteTheBlockWithIndexOne) {
    const tool_run run = run_tool({in(), out()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(out()), expected_output(input_, 1));
    EXPECT_EQ(read_file(in()), input_);
}

TEST_F(CommandLine, ThirdOperandIsConverted) {
    // Each turn writes over the output of the one before. An empty third operand is not the same
    // as a missing one: it converts to 0, while leaving it out gives 1.
    for (const auto& [text, index] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"255", 255}, {"300", 44}, {"-1", 255}, {"  12", 12}, {"abc", 0}, {"", 0}}) {
        const tool_run run = run_tool({in(), out(), text});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(out()), expected_output(input_, static_cast<sheerdot::colour_index>(index))) << text;
    }
}

TEST_F(CommandLine, ExistingOutputIsReplaced) {
    // If the old file were written over without being emptied, any filler past the new end would
    // show in the comparison.
    write_file(out(), std::string(5000, 'z'));
    EXPECT_EQ(run_tool({in(), out()}).status, 0);
    EXPECT_EQ(read_file(out()), expected_output(input_));
}

TEST_F(CommandLine, MissingInputIsReportedAndNoOutputCreated) {
    const std::string missing = (dir_ / "missing.gif").u8string();
    const tool_run run = run_tool({missing, out(), "5"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines(missing + ": " + description(failure::no_such_file) + "\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, EmptyPathReportsTheDescriptionAlone) {
    const tool_run run = run_tool({"", out()});
    EXPECT_EQ(run.status, 2);
    // With no name to print, the colon goes too. The error expected is that of a missing path, not
    // of a missing file.
    EXPECT_EQ(run.err, lines(description(failure::no_such_path) + "\n"));
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, OutputInMissingDirectoryIsReported) {
    const std::string target = (dir_ / "no-such-dir" / "out.gif").u8string();
    const tool_run run = run_tool({in(), target});
    EXPECT_EQ(run.status, 2);
    // The directory is what is missing here, and Windows has an error of its own for that, so the
    // description differs from that of a missing input.
    EXPECT_EQ(run.err, lines(target + ": " + description(failure::no_such_path) + "\n"));
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandLine, MinusIsAnOrdinaryFileName) {
    // Taking "-" for standard input would not give this error. The name is relative, so the
    // working directory must hold no file called "-".
    const tool_run missing = run_tool({"-", out()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, lines("-: " + description(failure::no_such_file) + "\n"));
    EXPECT_FALSE(fs::exists(out()));

    // Relative names resolve against the working directory; "-" as output
    // is reached through its directory.
    const std::string minus_out = (dir_ / "-").u8string();
    const tool_run written = run_tool({in(), minus_out});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(read_file(minus_out), expected_output(input_));
}

TEST_F(CommandLine, DirectoryAsInputIsRefused) {
    const std::string directory = dir_.path().u8string();
    const tool_run run = run_tool({directory, out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines(directory + ": Is a directory\n"));
    EXPECT_FALSE(fs::exists(out()));

    // Refused before the output is opened: an existing one keeps its bytes.
    write_file(out(), "kept");
    EXPECT_EQ(run_tool({directory, out()}).status, 2);
    EXPECT_EQ(read_file(out()), "kept");
}

TEST_F(CommandLine, SameFileIsRefusedAndLeftUntouched) {
    // The names differ but the file is one, so comparing path strings would not be enough: "."
    // adds a component, and a hard link has a name with no visible tie to the first.
    std::vector<std::string> spellings = {in(), (dir_.path() / "." / "in.gif").u8string()};
    std::error_code error;
    fs::create_hard_link(dir_ / "in.gif", dir_ / "hard.gif", error);
    ASSERT_FALSE(error) << error.message();
    spellings.push_back((dir_ / "hard.gif").u8string());
    // Windows lets only some users make symbolic links.
    fs::create_symlink(dir_ / "in.gif", dir_ / "soft.gif", error);
    if (!error) {
        spellings.push_back((dir_ / "soft.gif").u8string());
    } else if (posix_facilities()) {
        ADD_FAILURE() << "symbolic link: " << error.message();
    }
    for (const std::string& other : other_spellings(dir_ / "in.gif")) spellings.push_back(other);
    for (const std::string& same : spellings) {
        // The input keeps its plain name and the other spelling is the output, which is the one
        // the report names. The bytes are checked after every run, since emptying the output
        // before comparing the files would destroy the input.
        const tool_run run = run_tool({in(), same});
        EXPECT_EQ(run.status, 2) << same;
        EXPECT_EQ(run.err, lines(same + ": input and output are the same file\n"));
        EXPECT_EQ(read_file(in()), input_);
    }
}

TEST_F(CommandLine, DirectoryAsOutputIsReported) {
    const std::string directory = (dir_ / "sub").u8string();
    // The directory is empty, so a clean-up that removes the output of a failed run could take it
    // away; the last check shows that it stays.
    fs::create_directory(dir_ / "sub");
    const tool_run run = run_tool({in(), directory});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines(directory + ": Is a directory\n"));
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

// Text-mode files turn CR LF into LF and end at 0x1A; a copy must not.
TEST_F(CommandLine, LineEndAndEndOfFileBytesComeThroughUnchanged) {
    std::string gif = gif_input(0x81, 4000);
    // Each replacement is as long as the range it covers (6, 8 and 4 bytes), so the size and all
    // other offsets stay as they were.
    gif.replace(13, 6, "\r\n\n\x1A\r\x1A");
    gif.replace(25, 8, "\x1A\r\n\r\n\n\n\r");
    gif.replace(gif.size() - 4, 4, "\r\n\x1A\n");
    std::string crlf_lines;
    for (int i = 0; i < 3000; ++i) crlf_lines += "\r\n";
    // The second input would end at its first byte in text mode, and the 6000 bytes of CR LF would
    // shrink to 3000. Input that is no GIF at all must still be copied with status 0.
    const std::vector<std::string> inputs = {gif, std::string("\x1A") + gif.substr(1), crlf_lines,
                                             std::string(70000, '\x1A')};
    for (const std::string& input : inputs) {
        write_file(in(), input);
        const tool_run run = run_tool({in(), out()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(out()), expected_output(input)) << "input of " << input.size() << " bytes";
    }
}

// Names that no ANSI code page holds all of; the report names the file as given.
TEST_F(CommandLine, NonAsciiNamesAreReadWrittenAndReported) {
    // The last name holds a character past U+FFFF, which takes a surrogate pair in UTF-16.
    for (const std::string& name :
         {std::string("картинка.gif"), std::string("画像.gif"), std::string("ünïcødé ✓ 🖼.gif")}) {
        const std::string source = (dir_ / name).u8string();
        const std::string target = (dir_ / ("выход-" + name)).u8string();
        write_file(dir_ / name, input_);
        const tool_run written = run_tool({source, target});
        EXPECT_EQ(written.status, 0) << name;
        EXPECT_EQ(written.err, "");
        EXPECT_EQ(read_file(dir_ / ("выход-" + name)), expected_output(input_)) << name;

        const std::string missing = (dir_ / ("нет-" + name)).u8string();
        const tool_run failed = run_tool({missing, target});
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.err, lines(missing + ": " + description(failure::no_such_file) + "\n"));
    }
}

// A Windows name may hold a lone surrogate, which UTF-8 cannot spell; it
// must still reach the file and come back in the report as WTF-8.
TEST_F(CommandLine, NameWithUnpairedSurrogate) {
    // ED A0 80 is U+D800, a high surrogate, and the "-" after it is no low one, so it stays
    // unpaired.
    const std::string name = "\xED\xA0\x80-alone.gif";
    const std::string source = dir_.path().u8string() + "/" + name;
    const std::string target = dir_.path().u8string() + "/out-" + name;
    // Opening for writing creates the file, which tests the name. The temporary stream is closed
    // before write_file opens the file again.
    if (!std::ofstream(wtf8_path(source), std::ios::binary)) GTEST_SKIP() << "the file system refuses the name";
    write_file(wtf8_path(source), input_);
    const tool_run written = run_tool({source, target});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(read_file(wtf8_path(target)), expected_output(input_));
    // Needs no second file: the refusal alone makes the tool print the name, which must come back
    // byte for byte.
    const tool_run same = run_tool({source, source});
    EXPECT_EQ(same.err, lines(source + ": input and output are the same file\n"));
}

// Character devices on either side: read to their end, written in order.
TEST_F(CommandLine, CharacterDevicesWork) {
    if (!can_open("/dev/null")) GTEST_SKIP() << "needs /dev/null";
    const tool_run from_device = run_tool({"/dev/null", out()});
    EXPECT_EQ(from_device.status, 0);
    EXPECT_EQ(from_device.err, "");
    EXPECT_TRUE(fs::exists(out()));
    // Empty input is no error, and nothing is added to it.
    EXPECT_EQ(read_file(out()), "");

    const tool_run into_device = run_tool({in(), "/dev/null"});
    EXPECT_EQ(into_device.status, 0);
    EXPECT_EQ(into_device.err, "");
}

TEST_F(CommandLine, FullDiskIsReported) {
    if (!can_open("/dev/full")) GTEST_SKIP() << "needs /dev/full, a device that is always full";
    // /dev/full opens normally and fails on writing, so the error comes after both files are open
    // and must name the output.
    const tool_run run = run_tool({in(), "/dev/full"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines("/dev/full: " + description(failure::full_disk) + "\n"));
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandLine, ReadErrorIsReportedAndPartialOutputRemoved) {
    if (!can_open("/proc/self/mem")) GTEST_SKIP() << "needs /proc/self/mem, a file that fails to read";
    // /proc/self/mem opens, but reading at offset 0 fails because nothing is mapped there. The
    // error thus comes from the first read, not from opening the input.
    const tool_run run = run_tool({"/proc/self/mem", out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines("/proc/self/mem: " + description(failure::failed_read) + "\n"));
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, NamedPipesOnBothSides) {
    if (!posix_facilities()) GTEST_SKIP() << "needs FIFOs in the file system";
    const std::string in_fifo = (dir_ / "in.fifo").string();
    const std::string out_fifo = (dir_ / "out.fifo").string();
    ASSERT_TRUE(make_fifo(in_fifo));
    ASSERT_TRUE(make_fifo(out_fifo));
    // More than a pipe usually holds, so the tool must go through many partial transfers with both
    // ends active.
    const std::string input = gif_input(0x81, 300000);
    // Opening a FIFO waits for the other end, so both threads must be running before the tool
    // starts. `received` may be read only after the join.
    std::thread feeder([&] { write_file(in_fifo, input); });
    std::string received;
    std::thread reader([&] { received = read_file(out_fifo); });
    const tool_run run = run_tool({in_fifo, out_fifo});
    feeder.join();
    reader.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(received, expected_output(input));
}

// More than 4 GiB, sparse on disk, through a named pipe: the bytes at and
// past 2 GiB and 4 GiB must come through at their offsets plus 8.
TEST(LargeInput, MoreThanFourGibibytesThroughANamedPipe) {
    if (!posix_facilities()) GTEST_SKIP() << "needs a FIFO in the file system and sparse files";
    temp_dir dir;
    const fs::path in_path = dir / "big.gif";
    const fs::path fifo = dir / "out.fifo";
    write_file(in_path, gif_input(0xF7, 4096));
    const long long size = (5LL << 30) + 123;
    // The last byte before each limit, the first at it, one a little past 4 GiB, and the end of
    // the file. A 32-bit offset or count would lose or misplace some of them.
    const std::vector<long long> marks = {(2LL << 30) - 1, 2LL << 30,       (4LL << 30) - 1,
                                          4LL << 30,       (4LL << 30) + 4, size - 1};
    {
        std::fstream file(in_path, std::ios::in | std::ios::out | std::ios::binary);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            // Seeking past the end and writing leaves a hole that reads as zeros. The last mark,
            // size - 1, gives the file its full length.
            file.seekp(marks[i]);
            file.put(static_cast<char>(0xA0 + i));
        }
        // Closed by hand so that a failed flush shows in fail(); the destructor would drop it.
        file.close();
        ASSERT_FALSE(file.fail());
    }
    ASSERT_TRUE(make_fifo(fifo));

    long long length = 0;
    // -1 is no byte value, so a mark that never arrived cannot pass for one that did.
    std::vector<int> seen(marks.size(), -1);
    std::thread reader([&] {
        std::ifstream pipe(fifo, std::ios::binary);
        // Static, because a megabyte is a lot to ask of a thread's stack.
        static char buffer[1 << 20];
        while (pipe) {
            // The last read comes up short and sets the fail bit, but gcount still tells how much
            // arrived, so those bytes are counted before the loop ends.
            pipe.read(buffer, sizeof buffer);
            const long long n = pipe.gcount();
            for (std::size_t i = 0; i < marks.size(); ++i) {
                // Where the mark falls in this piece; `length` is the number of bytes before it.
                // With exactly 2 GiB already read, the mark at 2 GiB - 1 is at index 7. Outside 0
                // to n - 1 it belongs to another piece.
                const long long at = marks[i] + 8 - length;
                if (at >= 0 && at < n) seen[i] = static_cast<unsigned char>(buffer[at]);
            }
            length += n;
        }
    });
    const tool_run run = run_tool({in_path.string(), fifo.string()});
    reader.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(length, size + 8);
    for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(0xA0 + i)) << marks[i];
}

}  // namespace
