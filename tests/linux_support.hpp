// What the Linux tests of interrupted and failing runs share: waiting for a
// run to get somewhere, mounts and loop devices of the test's own, and
// system calls refused in the child as a file system or kernel refuses them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace sheerdot::testing {

// Polls for up to 20 seconds.
bool wait_until(const std::function<bool()>& condition);

bool exists_as_anything(const fs::path& path);

// The whole of `bytes` in one write, as a test feeding a FIFO needs.
bool write_bytes(int descriptor, const std::string& bytes);

// How far a run has got: the largest regular file in `dir` that process
// `pid` holds open, named or not, since a new output has no name until it
// is whole.
std::uintmax_t largest_open_file(pid_t pid, const fs::path& dir);

// A tmpfs of `size` (mount's own notation, "64k") at `point`, unmounted at
// the end of the test, however it ends. mounted() is false without root.
class tmpfs_mount {
public:
    tmpfs_mount(const fs::path& point, const std::string& size);
    ~tmpfs_mount();
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

private:
    fs::path point_;
    bool mounted_ = false;
    std::string why_not_;
};

// The blocks free on the file system that holds `path`.
std::uint64_t free_blocks(const fs::path& path);

// A loop device over a file of the test's own, detached at the end.
class loop_device {
public:
    explicit loop_device(const fs::path& backing_file);
    ~loop_device();
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    bool attached() const { return attached_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string why_not_;
    int loop_ = -1;
    int backing_ = -1;
    bool attached_ = false;
};

// A system call that fails at once with `error`, as a file system or a
// kernel without it refuses it; with `flag` not 0, only when its argument
// `argument` (0 for the first) has all the bits of `flag` set.
struct refusal {
    const char* name;
    long call;
    int error;
    unsigned argument = 0;
    std::uint32_t flag = 0;
};

// Start options that install a seccomp filter for `refused` in the child
// before exec; none for a call of -1. `refused` must outlive the start.
start_options refusing(const refusal& refused, start_options options = {});

}  // namespace sheerdot::testing
