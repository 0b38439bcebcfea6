#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>
#endif

namespace {

using namespace sheerdot::testing;

const std::string usage =
    "Usage: sheerdot <infile> <outfile> [colour index]\n"
    "  - mark a colour of gif image as transparent\n";

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir_ / "in.gif", input_); }

    std::string in() const { return (dir_ / "in.gif").u8string(); }
    std::string out() const { return (dir_ / "out.gif").u8string(); }

    temp_dir dir_;
    const std::string input_ = gif_input(0x80, 64);
};

TEST_F(CommandLine, WrongOperandCountPrintsUsageAndTouchesNothing) {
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
    for (const auto& [text, index] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"255", 255}, {"300", 44}, {"-1", 255}, {"  12", 12}, {"abc", 0}, {"", 0}}) {
        const tool_run run = run_tool({in(), out(), text});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(out()), expected_output(input_, static_cast<sheerdot::colour_index>(index))) << text;
    }
}

TEST_F(CommandLine, ExistingOutputIsReplaced) {
    write_file(out(), std::string(5000, 'z'));
    EXPECT_EQ(run_tool({in(), out()}).status, 0);
    EXPECT_EQ(read_file(out()), expected_output(input_));
}

TEST_F(CommandLine, MissingInputIsReportedAndNoOutputCreated) {
    const std::string missing = (dir_ / "missing.gif").u8string();
    const tool_run run = run_tool({missing, out(), "5"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines(missing + ": No such file or directory\n"));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, EmptyPathReportsTheDescriptionAlone) {
    const tool_run run = run_tool({"", out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines("No such file or directory\n"));
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, OutputInMissingDirectoryIsReported) {
    const std::string target = (dir_ / "no-such-dir" / "out.gif").u8string();
    const tool_run run = run_tool({in(), target});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, lines(target + ": No such file or directory\n"));
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandLine, MinusIsAnOrdinaryFileName) {
    const tool_run missing = run_tool({"-", out()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, lines("-: No such file or directory\n"));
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
#ifdef _WIN32
    EXPECT_EQ(run.err, lines(directory + ": Permission denied\n"));
#else
    EXPECT_EQ(run.err, directory + ": Is a directory\n");
#endif
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, SameFileIsRefusedAndLeftUntouched) {
    std::vector<std::string> spellings = {in(), (dir_.path() / "." / "in.gif").u8string()};
#ifndef _WIN32
    ASSERT_EQ(link(in().c_str(), (dir_ / "hard.gif").c_str()), 0);
    ASSERT_EQ(symlink(in().c_str(), (dir_ / "soft.gif").c_str()), 0);
    spellings.push_back((dir_ / "hard.gif").string());
    spellings.push_back((dir_ / "soft.gif").string());
#endif
    for (const std::string& same : spellings) {
        const tool_run run = run_tool({in(), same});
        EXPECT_EQ(run.status, 2) << same;
        EXPECT_EQ(run.err, lines(same + ": input and output are the same file\n"));
        EXPECT_EQ(read_file(in()), input_);
    }
}

#ifndef _WIN32

TEST_F(CommandLine, FullDiskIsReported) {
    const tool_run run = run_tool({in(), "/dev/full"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "/dev/full: No space left on device\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandLine, ReadErrorIsReportedAndPartialOutputRemoved) {
    const tool_run run = run_tool({"/proc/self/mem", out()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "/proc/self/mem: Input/output error\n");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, WriteErrorMidwayRemovesPartialOutput) {
    // The child inherits the file size limit and the ignored signal.
    write_file(in(), gif_input(0xF7, std::size_t{512} * 1024));
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = rlim_t{100} * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    const tool_run run = run_tool({in(), out()});
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": File too large\n");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandLine, DirectoryAsOutputIsReported) {
    const std::string directory = (dir_ / "sub").string();
    fs::create_directory(directory);
    const tool_run run = run_tool({in(), directory});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, directory + ": Is a directory\n");
    EXPECT_TRUE(fs::is_directory(directory));
}

TEST_F(CommandLine, NamedPipesOnBothSides) {
    const std::string in_fifo = (dir_ / "in.fifo").string();
    const std::string out_fifo = (dir_ / "out.fifo").string();
    ASSERT_EQ(mkfifo(in_fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out_fifo.c_str(), 0600), 0);
    const std::string input = gif_input(0x81, 300000);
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
    temp_dir dir;
    const std::string in_path = (dir / "big.gif").string();
    const std::string fifo = (dir / "out.fifo").string();
    write_file(in_path, gif_input(0xF7, 4096));
    const long long size = (5LL << 30) + 123;
    const std::vector<long long> marks = {(2LL << 30) - 1, 2LL << 30,       (4LL << 30) - 1,
                                          4LL << 30,       (4LL << 30) + 4, size - 1};
    {
        FILE* file = std::fopen(in_path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            ASSERT_EQ(fseeko(file, marks[i], SEEK_SET), 0);
            std::fputc(static_cast<int>(0xA0 + i), file);
        }
        ASSERT_EQ(std::fclose(file), 0);
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    long long length = 0;
    std::vector<int> seen(marks.size(), -1);
    std::thread reader([&] {
        FILE* pipe = std::fopen(fifo.c_str(), "rb");
        if (pipe == nullptr) return;
        static char buffer[1 << 20];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0; length += static_cast<long long>(n)) {
            for (std::size_t i = 0; i < marks.size(); ++i) {
                const long long at = marks[i] + 8 - length;
                if (at >= 0 && at < static_cast<long long>(n)) seen[i] = static_cast<unsigned char>(buffer[at]);
            }
        }
        std::fclose(pipe);
    });
    const tool_run run = run_tool({in_path, fifo});
    reader.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(length, size + 8);
    for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(0xA0 + i)) << marks[i];
}

#endif

}  // namespace
