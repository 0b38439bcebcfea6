// What others put at the output's path, or take from it, while a run goes
// on: a file that replaces the output after the run's first look, a
// directory or a link that comes or goes, another run writing the same
// existing file. The run writes in place only the very file its look saw,
// a new output gets its name only when whole, and no run that reports
// success leaves its output short of its path. On every kind of place an
// output goes to: a disk, tmpfs, and FUSE file systems, exFAT among them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "expected_output.hpp"
#include "linux_mounts.hpp"
#include "linux_support.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;

// Where the output goes.
// fusefat is not among them: it refuses to write an existing file past its
// old length, with EPERM, as cp over an existing file meets it too.
enum class place { disk, tmpfs, fuse, exfat };

void PrintTo(place where, std::ostream* os) {
    constexpr const char* names[] = {"disk", "tmpfs", "fuse", "exfat_fuse"};
    *os << names[static_cast<int>(where)];
}

// A directory of that kind, made for one test.
class output_place {
public:
    output_place(place where, const fs::path& point) : point_(point) {
        fs::create_directory(point);
        switch (where) {
            case place::disk:
                break;
            case place::tmpfs:
                tmpfs_ = std::make_unique<tmpfs_mount>(point, "64m");
                if (!tmpfs_->mounted()) why_not_ = tmpfs_->why_not();
                break;
            case place::fuse:
#ifdef SHEERDOT_FAILING_FS
                file_system_ = std::make_unique<test_file_system>(point, std::vector<std::string>{"directory"});
                if (!file_system_->mounted()) why_not_ = "cannot mount a FUSE file system here";
                links_ = false;
#else
                why_not_ = "built without the tests' FUSE file system";
#endif
                break;
            case place::exfat:
                stick_ = std::make_unique<fat_mount>(fat_kind::exfat, point.parent_path(), point);
                if (!stick_->mounted()) why_not_ = stick_->why_not();
                links_ = false;
                break;
        }
    }

    const std::string& why_not() const { return why_not_; }
    const fs::path& dir() const { return point_; }
    // The tests' FUSE file system holds neither hard nor symbolic links.
    bool holds_links() const { return links_; }

private:
    fs::path point_;
    std::string why_not_;
    bool links_ = true;
    std::unique_ptr<fat_mount> stick_;
    std::unique_ptr<tmpfs_mount> tmpfs_;
#ifdef SHEERDOT_FAILING_FS
    std::unique_ptr<test_file_system> file_system_;
#endif
};

// The run's input is a FIFO in the test's own directory, not yet opened by
// any writer: a started run has taken its look at the output and waits
// there for its input, until the test feeds it.
class fifo_input {
public:
    explicit fifo_input(const fs::path& path) : path_(path) { made_ = make_fifo(path); }
    ~fifo_input() {
        end();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    fifo_input(const fifo_input&) = delete;
    fifo_input& operator=(const fifo_input&) = delete;

    bool made() const { return made_; }
    std::string path() const { return path_.string(); }

    // Once the run has opened it, and written all of `bytes` on.
    bool feed(const std::string& bytes) {
        if (writer_ < 0) writer_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        return writer_ >= 0 && write_bytes(writer_, bytes);
    }
    void end() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

private:
    fs::path path_;
    bool made_ = false;
    int writer_ = -1;
};

bool waits_for_its_input(const tool_process& tool) {
    return wait_until(
        [&] { return read_file("/proc/" + std::to_string(tool.pid()) + "/wchan") == "wait_for_partner"; });
}

class PathMeanwhile : public ::testing::TestWithParam<place> {
protected:
    void SetUp() override {
        place_ = std::make_unique<output_place>(GetParam(), dir_ / "place");
        if (!place_->why_not().empty()) GTEST_SKIP() << place_->why_not();
    }

    fs::path at(const std::string& name) const { return place_->dir() / name; }
    std::string out() const { return at("out.gif").string(); }
    bool has_written(const tool_process& tool, const std::string& head) const {
        return wait_until([&] { return largest_open_file(tool.pid(), place_->dir()) >= head.size() + 8; });
    }

    temp_dir dir_;
    std::unique_ptr<output_place> place_;
    const std::string head_ = gif_input(0x81, std::size_t{32} << 10);
};

// The run looks at an older output, then someone else's file takes the
// path (another run's finished output, say) before the run opens it: that
// file is not written in place. A run that is then ended leaves it as it
// was; one that finishes replaces it whole and leaves its other links as
// they were.
TEST_P(PathMeanwhile, AFileThatTakesThePathAfterTheLookIsNotWrittenInPlace) {
    for (const bool interrupted : {true, false}) {
        const char* const what = interrupted ? "interrupted" : "finished";
        for (const std::string& name : names_in(place_->dir())) fs::remove(at(name));
        write_file(at("out.gif"), "old");
        fifo_input input(dir_ / (std::string(what) + ".gif"));
        ASSERT_TRUE(input.made());
        tool_process tool({input.path(), out()});
        ASSERT_TRUE(waits_for_its_input(tool)) << what;
        write_file(at("theirs.gif"), "their image");
        std::vector<std::string> left{"out.gif"};
        if (place_->holds_links()) {
            fs::create_hard_link(at("theirs.gif"), at("link.gif"));
            left.insert(left.begin(), "link.gif");
        }
        fs::rename(at("theirs.gif"), out());
        ASSERT_TRUE(input.feed(head_)) << what;
        ASSERT_TRUE(has_written(tool, head_)) << what;
        EXPECT_TRUE(read_file(out()) == "their image") << what << ": their file was written in place";
        if (interrupted) tool.send(SIGTERM);
        input.end();
        const tool_run run = tool.wait();
        if (interrupted) {
            EXPECT_EQ(run.signal, SIGTERM) << what;
        } else {
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        }
        EXPECT_EQ(run.err, "") << what;
        ASSERT_TRUE(exists_as_anything(out())) << what << ": their file was removed";
        EXPECT_TRUE(read_file(out()) == (interrupted ? "their image" : expected_output(head_))) << what;
        if (place_->holds_links()) {
            EXPECT_TRUE(read_file(at("link.gif")) == "their image") << what << ": their other link changed";
        }
        EXPECT_EQ(names_in(place_->dir()), left) << what;
    }
}

// The output's directory does not exist when the run looks, and is made
// before the run opens the output; or a symbolic link is at the path when
// the run looks, and gone when it opens. Either way the output is new, and
// gets its name only when whole: nothing is at the path while it is
// written, and kill -9 leaves nothing there.
TEST_P(PathMeanwhile, ANewOutputGetsItsNameOnlyWhenWholeWhateverCameMeanwhile) {
    struct change {
        const char* what;
        std::string output;
        bool kill_nine;
    };
    const std::string in_new_directory = (place_->dir() / "new" / "out.gif").string();
    const std::vector<change> changes = {{"a directory made", in_new_directory, false},
                                         {"a directory made, kill -9", in_new_directory, true},
                                         {"a link removed", out(), false},
                                         {"a link removed, kill -9", out(), true}};
    for (const change& c : changes) {
        const bool link = c.output == out();
        if (link && !place_->holds_links()) continue;
        for (const std::string& name : names_in(place_->dir())) fs::remove_all(at(name));
        if (link) {
            write_file(at("target.gif"), "the link's target");
            fs::create_symlink("target.gif", c.output);
        }
        fifo_input input(dir_ / "in.gif");
        ASSERT_TRUE(input.made()) << c.what;
        tool_process tool({input.path(), c.output});
        ASSERT_TRUE(waits_for_its_input(tool)) << c.what;
        if (link) {
            fs::remove(c.output);
        } else {
            fs::create_directory(fs::path(c.output).parent_path());
        }
        ASSERT_TRUE(input.feed(head_)) << c.what;
        ASSERT_TRUE(has_written(tool, head_)) << c.what;
        EXPECT_FALSE(exists_as_anything(c.output)) << c.what << ": the partial output has its name";
        if (c.kill_nine) tool.send(SIGKILL);
        input.end();
        const tool_run run = tool.wait();
        if (c.kill_nine) {
            EXPECT_EQ(run.signal, SIGKILL) << c.what;
            EXPECT_FALSE(exists_as_anything(c.output)) << c.what << ": kill -9 left a partial file under its name";
        } else {
            EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
            EXPECT_TRUE(read_file(c.output) == expected_output(head_)) << c.what;
            EXPECT_FALSE(fs::is_symlink(c.output)) << c.what;
        }
        if (link) {
            EXPECT_TRUE(read_file(at("target.gif")) == "the link's target") << c.what;
        }
    }
}

// Two runs write one existing output in place, as two cp may, and one of
// them ends: whichever it is, and whenever, the other one's report of
// success means its whole output is at the path. The second to start
// waits until the first is done with the file; a first that is ended
// removes it, and the second then writes a new output.
TEST_P(PathMeanwhile, TwoRunsInPlaceEachLeaveTheirOutputWholeWhenTheOtherEnds) {
    struct ending {
        const char* what;
        bool first_ended;   // by SIGTERM, while the second waits
        bool second_ended;  // by SIGTERM, while it waits for the first
    };
    const ending endings[] = {{"both finish", false, false},
                              {"the first is ended", true, false},
                              {"the second is ended while it waits", false, true}};
    const std::string head_second = unrepeating_input(0x80, 5000);
    for (const ending& e : endings) {
        for (const std::string& name : names_in(place_->dir())) fs::remove(at(name));
        write_file(at("out.gif"), "old");
        fifo_input first_input(dir_ / "first.gif");
        fifo_input second_input(dir_ / "second.gif");
        ASSERT_TRUE(first_input.made() && second_input.made()) << e.what;
        tool_process first({first_input.path(), out()});
        ASSERT_TRUE(first_input.feed(head_)) << e.what;
        ASSERT_TRUE(has_written(first, head_)) << e.what;
        tool_process second({second_input.path(), out()});
        ASSERT_TRUE(second_input.feed(head_second)) << e.what;
        ASSERT_TRUE(wait_until([&] { return largest_open_file(second.pid(), place_->dir()) > 0; }))
            << e.what << ": the second run never opened the output";
        EXPECT_TRUE(read_file(out()) == expected_output(head_))
            << e.what << ": the second run wrote while the first had the file";
        if (e.first_ended) first.send(SIGTERM);
        if (e.second_ended) second.send(SIGTERM);
        first_input.end();
        const tool_run first_run = first.wait();
        second_input.end();
        const tool_run second_run = second.wait();
        EXPECT_EQ(first_run.status, e.first_ended ? 128 + SIGTERM : 0) << e.what << ": " << first_run.err;
        EXPECT_EQ(second_run.status, e.second_ended ? 128 + SIGTERM : 0) << e.what << ": " << second_run.err;
        ASSERT_TRUE(exists_as_anything(out())) << e.what << ": a run that succeeded left no output";
        EXPECT_TRUE(read_file(out()) == expected_output(e.second_ended ? head_ : head_second)) << e.what;
        EXPECT_EQ(names_in(place_->dir()), std::vector<std::string>{"out.gif"}) << e.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Places, PathMeanwhile, ::testing::Values(place::disk, place::tmpfs, place::fuse, place::exfat),
                         [](const ::testing::TestParamInfo<place>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

// A directory that anyone may write and search but not list, as a shared
// drop box (mode 1733): a system that cannot hold it open to create names
// in it writes the new output apart by its path, so that kill -9 leaves
// nothing under the output's name there either.
TEST(DropBoxDirectory, NewOutputThereGetsItsNameOnlyWhenWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "the drop box must be another user's: needs root";
    temp_dir dir;
    if (!reachable_by_everyone(dir.path()))
        GTEST_SKIP() << "the temporary directory is not reachable by an ordinary user";
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path box = dir / "box";
    fs::create_directory(box);
    fs::permissions(box, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec |
                             fs::perms::others_write | fs::perms::others_exec | fs::perms::sticky_bit);
    const std::string head = gif_input(0x81, std::size_t{32} << 10);
    const std::string output = (box / "out.gif").string();
    for (const bool kill_nine : {true, false}) {
        const fs::path fifo = dir / (kill_nine ? "killed.gif" : "finished.gif");
        ASSERT_TRUE(make_fifo(fifo));
        fs::permissions(fifo, fs::perms::all);
        const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(write_bytes(writer, head));
        start_options options;
        options.as_nobody = true;
        tool_process tool({fifo.string(), output}, options);
        ASSERT_TRUE(wait_until([&] { return largest_open_file(tool.pid(), box) >= head.size() + 8; }));
        EXPECT_FALSE(exists_as_anything(output)) << "the partial output has its name";
        if (kill_nine) tool.send(SIGKILL);
        ::close(writer);
        const tool_run run = tool.wait();
        if (kill_nine) {
            EXPECT_EQ(run.signal, SIGKILL);
            EXPECT_FALSE(exists_as_anything(output)) << "kill -9 left a partial file under its name";
            for (const std::string& name : names_in(box)) fs::remove(box / name);
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(read_file(output) == expected_output(head));
            EXPECT_EQ(names_in(box), std::vector<std::string>{"out.gif"});
        }
    }
}

}  // namespace
