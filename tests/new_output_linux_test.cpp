// A new output appears at its path only when it is whole: made without a
// name and named after its last byte, so that even kill -9 leaves nothing
// and holds no space. Where the file system or the system cannot make such
// a file, it is written under a name apart and renamed onto its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "expected_output.hpp"
#include "linux_mounts.hpp"
#include "linux_support.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace {

using namespace sheerdot::testing;

// The inode of the regular file in `dir` that process `pid` holds open,
// named or not; 0 when there is none.
ino_t open_file_inode(pid_t pid, const fs::path& dir) {
    ino_t inode = 0;
    for_each_open_file(pid, dir, [&](const struct stat& status) { inode = status.st_ino; });
    return inode;
}

// The descriptor at which the child below leaves the filter's listener.
constexpr int listener_in_child = 200;

// Newer architectures (arm64) have renameat and renameat2 alone; no call
// has this number.
#ifdef SYS_rename
constexpr std::uint32_t rename_call = SYS_rename;
#else
constexpr std::uint32_t rename_call = 0xFFFFFFFF;
#endif

// In the child before exec: a filter whose listener the child leaves at
// listener_in_child, so that the calls it pauses wait until the test lets
// them go on.
void install_pausing_filter(sock_filter* filter, std::size_t length) {
    sock_fprog program{static_cast<unsigned short>(length), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(125);
    const long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    // dup2 leaves the copy open across exec.
    if (listener < 0 || ::dup2(static_cast<int>(listener), listener_in_child) < 0) ::_exit(125);
}

// Each rename waits, so that the test can act while the program is in the
// call.
void pause_renames_in_child(const void* /*context*/) {
    sock_filter filter[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
        {BPF_JMP | BPF_JEQ | BPF_K, 3, 0, rename_call},
        {BPF_JMP | BPF_JEQ | BPF_K, 2, 0, SYS_renameat},
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, SYS_renameat2},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_USER_NOTIF},
    };
    install_pausing_filter(filter, std::size(filter));
}

// linkat is refused, so that the finished output is copied, and each read
// of that copy waits: a read by position of 64 KiB, which neither the pass
// nor the loader's reads of the program's libraries make.
void pause_copies_in_child(const void* /*context*/) {
    constexpr std::uint32_t copy_read_size = std::uint32_t{1} << 16;
    sock_filter filter[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
        {BPF_JMP | BPF_JEQ | BPF_K, 4, 0, SYS_linkat},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, SYS_pread64},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)},
        {BPF_JMP | BPF_JEQ | BPF_K, 2, 0, copy_read_size},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | EPERM},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_USER_NOTIF},
    };
    install_pausing_filter(filter, std::size(filter));
}

// The test's end of the child's listener, and one paused call at a time.
class paused_calls {
public:
    explicit paused_calls(pid_t pid) {
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (process < 0) return;
        listener_ = static_cast<int>(::syscall(SYS_pidfd_getfd, process, listener_in_child, 0));
        ::close(process);
    }
    ~paused_calls() { stop(); }
    paused_calls(const paused_calls&) = delete;
    paused_calls& operator=(const paused_calls&) = delete;

    bool ready() const { return listener_ >= 0; }

    // Waits up to 20 seconds for the next paused call.
    bool wait_for_call() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1) return false;
        seccomp_notif call{};
        if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return false;
        id_ = call.id;
        return true;
    }

    // The paused call, and every one after, fails with ENOSYS.
    void stop() {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

    // The paused call goes on as if no filter had stopped it.
    bool let_go() const {
        seccomp_notif_resp response{};
        response.id = id_;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response) == 0;
    }

private:
    int listener_ = -1;
    std::uint64_t id_ = 0;
};

// The input is a FIFO that the test holds open for reading and writing, so
// that the run waits for more until the test closes it.
class NewOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_fifo(in()));
        fifo_ = ::open(in().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifo_, 0);
    }
    void TearDown() override {
        if (fifo_ >= 0) ::close(fifo_);
    }
    void end_input() {
        ::close(fifo_);
        fifo_ = -1;
    }

    std::string in() const { return (dir_ / "in.gif").string(); }
    std::string out() const { return (dir_ / "out.gif").string(); }
    bool has_written(const tool_process& tool, std::uintmax_t bytes) const {
        return wait_until([&] { return largest_open_file(tool.pid(), dir_.path()) >= bytes; });
    }

    temp_dir dir_;
    int fifo_ = -1;
    // Less than a pipe holds, so that it is written before the run starts.
    const std::string head_ = gif_input(0x81, std::size_t{32} << 10);
};

// The space comes back too: a private tmpfs counts every block.
TEST_F(NewOutput, KillNineLeavesNoNameAndNoSpaceHeld) {
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files";
    const fs::path disk = dir_ / "disk";
    const tmpfs_mount mounted(disk, "64m");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    const std::string output = (disk / "out.gif").string();
    const std::uint64_t free_before = free_blocks(disk);
    ASSERT_TRUE(write_bytes(fifo_, head_));
    tool_process tool({in(), output});
    ASSERT_TRUE(wait_until([&] { return largest_open_file(tool.pid(), disk) >= head_.size() + 8; }));
    EXPECT_LT(free_blocks(disk), free_before) << "the run wrote nowhere on the mount";
    tool.send(SIGKILL);
    EXPECT_EQ(tool.wait().signal, SIGKILL);
    EXPECT_TRUE(names_in(disk).empty());
    EXPECT_EQ(free_blocks(disk), free_before);
}

// Whenever anything is at the path, it is the whole output.
TEST_F(NewOutput, AnObserverNeverSeesAPartialFile) {
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files";
    const std::string rest = unrepeating_input(0x00, std::size_t{3} << 20);
    const std::string whole = expected_output(head_ + rest);
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread observer([&] {
        while (!done) {
            std::error_code error;
            const auto size = fs::file_size(out(), error);
            if (!error && size != whole.size()) ++partial;
        }
    });
    ASSERT_TRUE(write_bytes(fifo_, head_));
    tool_process tool({in(), out()});
    ASSERT_TRUE(has_written(tool, head_.size() + 8));
    ASSERT_TRUE(write_bytes(fifo_, rest));
    end_input();
    const tool_run run = tool.wait();
    done = true;
    observer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(partial, 0);
    EXPECT_TRUE(read_file(out()) == whole);
}

// A slow run finishes after a quick one has written the same new path, and
// replaces that file: named apart, then renamed over it. A signal that
// comes during that step ends the run by that signal once the output has
// its name, and removes nothing; kill -9 then leaves the whole output under
// the name apart, beside the quick run's file.
TEST_F(NewOutput, SignalWhileReplacingAnotherRunsFileRemovesNothing) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files";
    const std::string quick_input = gif_input(0x80, 5000);
    write_file(dir_ / "quick.gif", quick_input);
    start_options paused;
    paused.in_child = pause_renames_in_child;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        const std::string what = strsignal(signal_number);
        if (fifo_ < 0) {
            fifo_ = ::open(in().c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fifo_, 0);
        }
        fs::remove(out());
        ASSERT_TRUE(write_bytes(fifo_, head_));
        tool_process slow({in(), out()}, paused);
        ASSERT_TRUE(has_written(slow, head_.size() + 8)) << what;
        paused_calls renames(slow.pid());
        if (!renames.ready()) GTEST_SKIP() << "cannot take the child's seccomp listener: " << std::strerror(errno);
        const tool_run quick = run_tool({(dir_ / "quick.gif").string(), out()});
        ASSERT_EQ(quick.status, 0) << quick.err;
        end_input();
        ASSERT_TRUE(renames.wait_for_call()) << what << ": the run never renamed";
        const std::string apart = ".sheerdot-" + std::to_string(slow.pid()) + "-0";
        EXPECT_TRUE(read_file(dir_ / apart) == expected_output(head_)) << what << ": not whole under " << apart;
        slow.send(signal_number);
        if (signal_number != SIGKILL) {
            EXPECT_TRUE(renames.let_go()) << what;
        }
        EXPECT_EQ(slow.wait().signal, signal_number) << what;
        std::vector<std::string> left{"in.gif", "out.gif", "quick.gif"};
        if (signal_number == SIGKILL) {
            EXPECT_TRUE(read_file(out()) == expected_output(quick_input)) << what;
            EXPECT_TRUE(read_file(dir_ / apart) == expected_output(head_)) << what;
            left.insert(left.begin(), apart);
        } else {
            EXPECT_TRUE(exists_as_anything(out()) && read_file(out()) == expected_output(head_))
                << what << ": the path lost both outputs";
        }
        EXPECT_EQ(names_in(dir_.path()), left) << what;
        fs::remove(dir_ / apart);
        ASSERT_TRUE(make_fifo(in()) || fs::exists(in()));
    }
}

// Every route by which a new output gets its name gives it the mode that
// open(2) gives a new file under the user's umask, and the whole image:
// linked by its descriptor, also without /proc; linked through /proc where
// the kernel refuses that to an ordinary user, which must then be the same
// file, not a copy; copied into a named file where the system refuses to
// link it at all, or where it refuses the descriptor and there is no /proc;
// written apart and renamed where no unnamed file can be made.
TEST_F(NewOutput, EveryNamingRouteGivesTheWholeOutputItsMode) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    struct route {
        const char* what;
        refusal refused;
        bool linked;  // the file written is the file named
        bool as_nobody;
    };
    const refusal no_empty_path{"AT_EMPTY_PATH", SYS_linkat, ENOENT, 4, AT_EMPTY_PATH};
    refusal no_proc{"none", -1, 0};
    no_proc.hidden = "/proc";
    refusal neither = no_empty_path;
    neither.hidden = "/proc";
    std::vector<route> routes = {
        {"linked by its descriptor", {"none", -1, 0}, linux_platform, false},
        {"AT_EMPTY_PATH refused to an ordinary user", no_empty_path, linux_platform, true},
        {"linkat refused", {"linkat", SYS_linkat, EPERM}, false, false},
        {"O_TMPFILE refused", {"O_TMPFILE", SYS_openat, EOPNOTSUPP, 2, O_TMPFILE}, true, false},
    };
    // Where /proc cannot be hidden, its routes are left out.
    if (!needs_proc && why_directory_cannot_be_hidden("/proc").empty()) {
        routes.push_back({"no /proc", no_proc, linux_platform, false});
        // Hiding needs root's rights; the filter alone plays the kernel's
        // refusal.
        routes.push_back({"AT_EMPTY_PATH refused and no /proc", neither, false, false});
    }
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(in(), fs::perms::all);
    // Where nobody cannot reach the program, the filter alone still sends
    // the run to /proc.
    const bool nobody_can_run = reachable_by_everyone(dir_.path());
    for (const route& way : routes) {
        for (const int mask : {022, 077}) {
            const std::string what = std::string(way.what) + (mask == 022 ? ", umask 022" : ", umask 077");
            if (fifo_ < 0) {
                fifo_ = ::open(in().c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(fifo_, 0);
            }
            fs::remove(out());
            start_options options = refusing(way.refused);
            options.file_mode_mask = mask;
            options.as_nobody = way.as_nobody && nobody_can_run;
            ASSERT_TRUE(write_bytes(fifo_, head_));
            tool_process tool({in(), out()}, options);
            ASSERT_TRUE(has_written(tool, head_.size() + 8)) << what;
            const ino_t written = open_file_inode(tool.pid(), dir_.path());
            end_input();
            const tool_run run = tool.wait();
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
            EXPECT_TRUE(read_file(out()) == expected_output(head_)) << what;
            struct stat status = {};
            ASSERT_EQ(::stat(out().c_str(), &status), 0) << what;
            EXPECT_EQ(status.st_mode & 07777, 0666U & ~static_cast<unsigned>(mask)) << what;
            if (way.linked) {
                EXPECT_EQ(status.st_ino, written) << what << ": a copy, not the file written";
            }
            EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in.gif", "out.gif"})) << what;
        }
    }
}

// Where the system refuses to link the unnamed output, its copy is no
// step that holds the signals back: Ctrl-C ends the run at once and leaves
// nothing, neither the output nor its copy.
TEST_F(NewOutput, CtrlCDuringTheCopyAtTheEndLeavesNothing) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files, which alone are copied at the end";
    start_options paused;
    paused.in_child = pause_copies_in_child;
    ASSERT_TRUE(write_bytes(fifo_, head_));
    tool_process tool({in(), out()}, paused);
    ASSERT_TRUE(has_written(tool, head_.size() + 8));
    paused_calls copies(tool.pid());
    if (!copies.ready()) GTEST_SKIP() << "cannot take the child's seccomp listener: " << std::strerror(errno);
    end_input();
    ASSERT_TRUE(copies.wait_for_call()) << "the run never copied";
    tool.send(SIGINT);
    const bool ended = wait_until([&] { return has_ended(tool.pid()); });
    copies.stop();
    EXPECT_TRUE(ended) << "Ctrl-C waited for the copy";
    EXPECT_EQ(tool.wait().signal, SIGINT);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"in.gif"});
}

// The copy made where linking is refused needs room of its own: where it
// runs out, nothing is left and the room comes back.
TEST(CopiedOutput, CopyThatRunsOutOfRoomLeavesNothing) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    if (!linux_platform) GTEST_SKIP() << "built without unnamed files, which alone are copied at the end";
    temp_dir dir;
    const fs::path disk = dir / "disk";
    const tmpfs_mount mounted(disk, "1m");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    write_file(dir / "in.gif", unrepeating_input(0x80, 600000));
    const std::uint64_t free_before = free_blocks(disk);
    const refusal no_link{"linkat", SYS_linkat, EPERM};
    const std::string output = (disk / "out.gif").string();
    const tool_run run = tool_process({(dir / "in.gif").string(), output}, refusing(no_link)).wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, output + ": No space left on device\n");
    EXPECT_TRUE(names_in(disk).empty());
    EXPECT_EQ(free_blocks(disk), free_before);
}

// The run decides from its first look, taken before its input opens, that
// its path is new. A run that waits for its FIFO input to be opened meanwhile
// does not take another run's output that appears then for its own: it
// neither empties it nor removes it when interrupted, and replaces it whole
// when it finishes.
TEST_F(NewOutput, AnOutputThatAppearsWhileTheInputOpensIsNotTakenForTheRunsOwn) {
    const fs::path late = dir_ / "late.gif";
    ASSERT_TRUE(make_fifo(late));
    const std::string quick_input = gif_input(0x80, 5000);
    write_file(dir_ / "quick.gif", quick_input);
    for (const bool interrupted : {true, false}) {
        const char* const what = interrupted ? "interrupted" : "finished";
        fs::remove(out());
        tool_process waiting({late.string(), out()});
        ASSERT_TRUE(wait_until([&] {
            return read_file("/proc/" + std::to_string(waiting.pid()) + "/wchan") == "wait_for_partner";
        })) << what
            << ": the run never waited for its input";
        const tool_run quick = run_tool({(dir_ / "quick.gif").string(), out()});
        ASSERT_EQ(quick.status, 0) << quick.err;
        const int writer = ::open(late.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(write_bytes(writer, head_));
        ASSERT_TRUE(has_written(waiting, head_.size() + 8)) << what;
        EXPECT_TRUE(read_file(out()) == expected_output(quick_input)) << what << ": the other run's output was emptied";
        if (interrupted) waiting.send(SIGTERM);
        ::close(writer);
        const tool_run run = waiting.wait();
        if (interrupted) {
            EXPECT_EQ(run.signal, SIGTERM) << what;
        } else {
            EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        }
        ASSERT_TRUE(exists_as_anything(out())) << what << ": the other run's output was removed";
        EXPECT_TRUE(read_file(out()) == expected_output(interrupted ? quick_input : head_)) << what;
        EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in.gif", "late.gif", "out.gif", "quick.gif"}))
            << what;
    }
}

// Where no unnamed file can be made (a file system without O_TMPFILE, as
// FUSE and NFS are), the output waits under a name apart in its directory:
// nothing is at its path during the run, it is whole there at the end, and
// a run that fails removes its own apart file.
TEST_F(NewOutput, WhereNoneCanBeMadeUnnamedItWaitsApart) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    const refusal no_tmpfile{"O_TMPFILE", SYS_openat, EOPNOTSUPP, 2, O_TMPFILE};
    ASSERT_TRUE(write_bytes(fifo_, head_));
    tool_process tool({in(), out()}, refusing(no_tmpfile));
    ASSERT_TRUE(has_written(tool, head_.size() + 8));
    const std::string apart = ".sheerdot-" + std::to_string(tool.pid()) + "-0";
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{apart, "in.gif"})) << "not apart during the run";
    end_input();
    const tool_run run = tool.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(out()) == expected_output(head_));
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"in.gif", "out.gif"}));

    fs::remove(out());
    start_options limited = refusing(no_tmpfile);
    limited.file_size_limit = 100ULL * 1024;
    write_file(dir_ / "big.gif", gif_input(0xF7, std::size_t{512} * 1024));
    const tool_run failed = tool_process({(dir_ / "big.gif").string(), out()}, limited).wait();
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, out() + ": File too large\n");
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"big.gif", "in.gif"}));
}

// The child starts the program as the first process of a PID namespace of
// its own, so that its process number is known, 1, and then does what
// `then` does; the program's end is the child's.
struct as_first_process {
    void (*then)(const void*) = nullptr;
    const void* context = nullptr;
};

void start_as_first_process(const void* context) {
    const auto& next = *static_cast<const as_first_process*>(context);
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(125);
    const pid_t program = ::fork();
    if (program < 0) ::_exit(125);
    if (program > 0) {
        int status = 0;
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (next.then != nullptr) next.then(next.context);
}

// A process of an earlier boot, or of another PID namespace, with the same
// number may have left its apart name behind (kill -9): the run takes the
// next, and leaves that file as it was.
TEST(ApartName, OneLeftByAnEarlierProcessOfTheSameNumberIsPassedOver) {
    if (under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
    temp_dir dir;
    const std::string input = gif_input(0x80, 5000);
    write_file(dir / "in.gif", input);
    write_file(dir / ".sheerdot-1-0", "left by an earlier run");
    const refusal no_tmpfile{"O_TMPFILE", SYS_openat, EOPNOTSUPP, 2, O_TMPFILE};
    const start_options refused = refusing(no_tmpfile);
    const as_first_process first{refused.in_child, refused.context};
    start_options options = refused;
    options.in_child = start_as_first_process;
    options.context = &first;
    const tool_run run = tool_process({(dir / "in.gif").string(), (dir / "out.gif").string()}, options).wait();
    if (run.status == 125) GTEST_SKIP() << "cannot make a PID namespace here (needs root)";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(dir / "out.gif") == expected_output(input));
    EXPECT_EQ(read_file(dir / ".sheerdot-1-0"), "left by an earlier run");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".sheerdot-1-0", "in.gif", "out.gif"}));
}

// A run whose input is a FIFO that the test holds open, so that it waits
// for more until the test ends its input.
class fed_run {
public:
    fed_run(const fs::path& fifo, const std::string& head, const std::string& output, const start_options& options)
        : fifo_(::open(fifo.c_str(), O_RDWR | O_CLOEXEC)) {
        if (fifo_ >= 0 && write_bytes(fifo_, head)) {
            tool_ = std::make_unique<tool_process>(std::vector<std::string>{fifo.string(), output}, options);
        }
    }
    ~fed_run() { end_input(); }
    fed_run(const fed_run&) = delete;
    fed_run& operator=(const fed_run&) = delete;

    bool started() const { return tool_ != nullptr; }
    tool_process& tool() { return *tool_; }
    void end_input() {
        if (fifo_ >= 0) ::close(fifo_);
        fifo_ = -1;
    }

private:
    int fifo_;
    std::unique_ptr<tool_process> tool_;
};

// How a new output is made and named, as the system and the file system
// allow: unnamed and linked; apart and renamed where no unnamed file can be
// made, on a disk and on FUSE; unnamed and copied into an apart file where
// linking is refused; on FUSE file systems that have no rename, written
// apart and copied onto the name: one that frees what is removed at once,
// one that hides a removed open file as libfuse does by default (its
// removal then fails), and one that reads and writes by name.
enum class naming { linked, renamed, copied, on_fuse, fuse_without_rename, fuse_hiding_removed, fuse_by_name };

void PrintTo(naming way, std::ostream* os) {
    constexpr const char* names[] = {
        "linked", "renamed", "copied", "on_fuse", "fuse_without_rename", "fuse_hiding_removed", "fuse_by_name"};
    *os << names[static_cast<int>(way)];
}

bool on_fuse(naming way) { return way >= naming::on_fuse; }

#ifdef SHEERDOT_FAILING_FS
std::vector<std::string> fuse_options(naming way) {
    switch (way) {
        case naming::fuse_without_rename:
            return {"directory", "refused-rename"};
        case naming::fuse_hiding_removed:
            return {"directory", "refused-rename", "soft-remove"};
        case naming::fuse_by_name:
            return {"directory", "refused-rename", "reads-by-path"};
        default:
            return {"directory"};
    }
}
#endif

// Where the output at the path is a copy of what the run wrote.
bool copies_onto_the_name(naming way) { return way == naming::copied || way > naming::on_fuse; }

// Two runs, A and B, each fed from a FIFO of its own, write one new path.
class RunsOnOneNewPath : public ::testing::TestWithParam<naming> {
protected:
    void SetUp() override {
        if (GetParam() != naming::linked && under_emulator) GTEST_SKIP() << no_seccomp_under_emulator;
        ASSERT_TRUE(make_fifo(dir_ / "a.gif"));
        ASSERT_TRUE(make_fifo(dir_ / "b.gif"));
        output_dir_ = dir_ / "out";
        fs::create_directory(output_dir_);
        if (on_fuse(GetParam())) {
#ifdef SHEERDOT_FAILING_FS
            file_system_ = std::make_unique<test_file_system>(output_dir_, fuse_options(GetParam()));
            if (!file_system_->mounted()) GTEST_SKIP() << "cannot mount a FUSE file system here";
#else
            GTEST_SKIP() << "built without the tests' FUSE file system";
#endif
        }
    }

    start_options options() const {
        if (GetParam() == naming::renamed) return refusing(no_tmpfile_);
        if (GetParam() == naming::copied) return refusing(no_link_);
        return {};
    }
    // Where the run writes under an apart name, which kill -9 leaves.
    static bool writes_apart() { return GetParam() == naming::renamed || on_fuse(GetParam()) || !linux_platform; }
    std::string out() const { return (output_dir_ / "out.gif").string(); }
    std::unique_ptr<fed_run> start(const char* fifo, const std::string& head) const {
        auto run = std::make_unique<fed_run>(dir_ / fifo, head, out(), options());
        if (run->started()) {
            const pid_t pid = run->tool().pid();
            EXPECT_TRUE(wait_until([&] { return largest_open_file(pid, output_dir_) >= head.size() + 8; }))
                << fifo << ": the run never wrote its head";
        }
        return run;
    }

    temp_dir dir_;
    fs::path output_dir_;
    const refusal no_tmpfile_{"O_TMPFILE", SYS_openat, EOPNOTSUPP, 2, O_TMPFILE};
    const refusal no_link_{"linkat", SYS_linkat, EPERM};
#ifdef SHEERDOT_FAILING_FS
    std::unique_ptr<test_file_system> file_system_;
#endif
    const std::string head_a_ = gif_input(0x81, std::size_t{32} << 10);
    const std::string head_b_ = unrepeating_input(0x80, 5000);
};

// Whatever order they end in, and whichever is interrupted and how: the
// path holds one run's whole output, the last to finish wins, it is the
// very file that run wrote, and nothing else is left but the apart file
// of a run killed with kill -9.
struct ending {
    bool a_wins;
    int signal_number;  // to the other run; 0 where it finishes first
    bool winner_first;  // the signal comes after the winner has finished
};

void PrintTo(const ending& e, std::ostream* os) {
    *os << (e.a_wins ? "A wins" : "B wins") << " after "
        << (e.signal_number != 0 ? strsignal(e.signal_number) : "both ended")
        << (e.winner_first ? ", winner first" : "");
}

std::vector<ending> every_ending() {
    std::vector<ending> endings = {{true, 0, false}, {false, 0, false}};
    for (const int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
        for (const bool a_wins : {true, false}) {
            for (const bool winner_first : {true, false}) endings.push_back({a_wins, signal_number, winner_first});
        }
    }
    return endings;
}

TEST_P(RunsOnOneNewPath, EachLeavesItsWholeOutputAndTheLastToFinishWins) {
    for (const ending& e : every_ending()) {
        const std::string what = ::testing::PrintToString(e);
        fs::remove(out());
        const auto a = start("a.gif", head_a_);
        const auto b = start("b.gif", head_b_);
        ASSERT_TRUE(a->started() && b->started()) << what;
        fed_run& winner = e.a_wins ? *a : *b;
        fed_run& loser = e.a_wins ? *b : *a;
        const pid_t loser_pid = loser.tool().pid();
        const ino_t written_by_winner = open_file_inode(winner.tool().pid(), output_dir_);
        const auto end_loser = [&] {
            if (e.signal_number == 0) loser.end_input();
            if (e.signal_number != 0) loser.tool().send(e.signal_number);
            return loser.tool().wait();
        };
        tool_run lost;
        if (!e.winner_first) lost = end_loser();
        winner.end_input();
        const tool_run won = winner.tool().wait();
        if (e.winner_first) lost = end_loser();

        EXPECT_EQ(won.status, 0) << what << ": " << won.err;
        EXPECT_EQ(lost.status, e.signal_number == 0 ? 0 : 128 + e.signal_number) << what << ": " << lost.err;
        ASSERT_TRUE(exists_as_anything(out())) << what << ": no output";
        EXPECT_TRUE(read_file(out()) == expected_output(e.a_wins ? head_a_ : head_b_)) << what << ": not the winner's";
        struct stat status = {};
        ASSERT_EQ(::stat(out().c_str(), &status), 0) << what;
        if (!copies_onto_the_name(GetParam())) {
            EXPECT_EQ(status.st_ino, written_by_winner) << what << ": a copy, not the file written";
        }
        std::vector<std::string> left{"out.gif"};
        if (e.signal_number == SIGKILL && writes_apart()) {
            left.insert(left.begin(), ".sheerdot-" + std::to_string(loser_pid) + "-0");
        }
        EXPECT_EQ(names_in(output_dir_), left) << what;
        for (std::size_t i = 0; i + 1 < left.size(); ++i) fs::remove(output_dir_ / left[i]);
    }
}

// A directory put at the path meanwhile cannot be replaced: the run fails
// and removes its own apart name too.
TEST_P(RunsOnOneNewPath, FailedRenameOverTheTakenPathLeavesNoApartFile) {
    const auto a = start("a.gif", head_a_);
    ASSERT_TRUE(a->started());
    fs::create_directory(out());
    a->end_input();
    const tool_run run = a->tool().wait();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, out() + ": Is a directory\n");
    EXPECT_EQ(names_in(output_dir_), std::vector<std::string>{"out.gif"});
    EXPECT_TRUE(fs::is_directory(out()));
}

INSTANTIATE_TEST_SUITE_P(Routes, RunsOnOneNewPath,
                         ::testing::Values(naming::linked, naming::renamed, naming::copied, naming::on_fuse,
                                           naming::fuse_without_rename, naming::fuse_hiding_removed,
                                           naming::fuse_by_name),
                         [](const ::testing::TestParamInfo<naming>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
