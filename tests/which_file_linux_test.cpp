// Which file is which: two files that share an inode number on two file
// systems are still two, two spellings of one name on a FAT stick are one,
// and a read error inside the kernel's copy is the input's. Mounts and loop
// devices need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_output.hpp"
#include "linux_mounts.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;

// Each fresh tmpfs numbers its files from the same start. Read straight or
// through a loop device over it, the input is not the output.
TEST(WhichFile, SameInodeNumberOnTwoFileSystemsIsTwoFiles) {
    temp_dir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    const tmpfs_mount a(dir / "a", "1m");
    if (!a.mounted()) GTEST_SKIP() << a.why_not();
    const tmpfs_mount b(dir / "b", "1m");
    ASSERT_TRUE(b.mounted()) << b.why_not();
    // A whole number of sectors, all of which the loop device shows.
    const std::string input = gif_input(0x80, 5120);
    const std::string in = (dir / "a" / "in.gif").string();
    const std::string out = (dir / "b" / "out.gif").string();
    write_file(in, input);
    write_file(out, "old");
    struct stat in_status = {};
    struct stat out_status = {};
    ASSERT_EQ(::stat(in.c_str(), &in_status), 0);
    ASSERT_EQ(::stat(out.c_str(), &out_status), 0);
    if (in_status.st_ino != out_status.st_ino) GTEST_SKIP() << "this kernel numbers tmpfs files across mounts";

    const loop_device device(in);
    std::vector<std::string> inputs = {in};
    if (device.attached()) inputs.push_back(device.path());
    for (const std::string& from : inputs) {
        const tool_run run = run_tool({from, out});
        EXPECT_EQ(run.status, 0) << from;
        EXPECT_EQ(run.err, "") << from;
        EXPECT_EQ(read_file(out), expected_output(input)) << from;
    }
}

// On FAT and exFAT through FUSE, B.GIF is another spelling of b.gif, though
// FUSE numbers the two names apart: writing it would change the input, so
// the run is refused. A name of its own, and b.gif in another folder, are
// other files, and written.
class CaseBlindPlace : public ::testing::TestWithParam<fat_kind> {};

TEST_P(CaseBlindPlace, AnotherSpellingOfTheInputIsTheSameFile) {
    temp_dir dir;
    const fat_mount stick(GetParam(), dir.path(), dir / "stick");
    if (!stick.mounted()) GTEST_SKIP() << stick.why_not();
    const std::string input = gif_input(0x81, 300000);
    const fs::path in = dir / "stick" / "b.gif";
    write_file(in, input);
    fs::create_directory(dir / "stick" / "d");
    struct outcome {
        const char* output;
        bool refused;
    };
    for (const outcome& o :
         {outcome{"B.GIF", true}, outcome{"b.GIF", true}, outcome{"c.gif", false}, outcome{"d/b.gif", false}}) {
        const std::string out = (dir / "stick" / o.output).string();
        const tool_run run = run_tool({in.string(), out, "5"});
        if (o.refused) {
            EXPECT_EQ(run.status, 2) << o.output;
            EXPECT_EQ(run.err, out + ": input and output are the same file\n") << o.output;
        } else {
            EXPECT_EQ(run.status, 0) << o.output << ": " << run.err;
            EXPECT_TRUE(read_file(out) == expected_output(input, 5)) << o.output;
        }
        ASSERT_TRUE(fs::exists(in)) << o.output << ": the input was removed";
        EXPECT_TRUE(read_file(in) == input) << o.output << ": the input was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Sticks, CaseBlindPlace, ::testing::Values(fat_kind::fat, fat_kind::exfat),
                         [](const ::testing::TestParamInfo<fat_kind>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// Where case counts, on a disk and on a FUSE file system, B.GIF and b.gif
// are two files: written whether B.GIF is new or there already.
TEST(WhichFile, NamesThatDifferInCaseAreTwoFilesWhereCaseCounts) {
    temp_dir dir;
    std::vector<fs::path> places = {dir / "disk"};
    fs::create_directory(places.back());
#ifdef SHEERDOT_FAILING_FS
    fs::create_directory(dir / "fuse");
    const test_file_system file_system(dir / "fuse", {"directory"});
    if (file_system.mounted()) places.push_back(dir / "fuse");
#endif
    const std::string input = gif_input(0x81, 3000);
    for (const fs::path& place : places) {
        write_file(place / "b.gif", input);
        for (const bool there : {false, true}) {
            const std::string what = place.filename().string() + (there ? ", B.GIF there" : ", B.GIF new");
            const std::string out = (place / "B.GIF").string();
            if (there) write_file(out, "another file");
            const tool_run run = run_tool({(place / "b.gif").string(), out, "5"});
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
            EXPECT_TRUE(read_file(out) == expected_output(input, 5)) << what;
            EXPECT_TRUE(read_file(place / "b.gif") == input) << what;
        }
    }
}

#ifdef SHEERDOT_FAILING_FS
// Into a pipe the kernel copies from the input itself. A loop device over
// the tests' failing file makes that copy fail part way with EIO, an error
// that a pipe could not give.
TEST(WhichFile, ReadErrorInsideTheKernelCopyNamesTheInput) {
    temp_dir dir;
    fs::create_directory(dir / "mnt");
    const test_file_system file_system(dir / "mnt", {"1048576", "300000"});
    if (!file_system.mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here";
    const loop_device device(dir / "mnt" / "input.gif");
    if (!device.attached()) GTEST_SKIP() << device.why_not();
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    start_options options;
    options.standard_output = ends[1];
    tool_process tool({device.path(), "/dev/stdout"}, options);
    ::close(ends[1]);
    const std::string received = read_all(ends[0]);
    ::close(ends[0]);
    const tool_run run = tool.wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, device.path() + ": Input/output error\n");
    EXPECT_GT(received.size(), std::size_t{1000}) << "the read failed before the copy of the rest";
}
#endif

}  // namespace
