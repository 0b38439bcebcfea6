// What the Linux tests of interrupted and failing runs share: waiting for a
// run to get somewhere, free space, and system calls refused in the child as
// a file system or kernel refuses them; with the mounts of linux_mounts.hpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linux_mounts.hpp"
#include "test_support.hpp"
#include "tool_process_posix.hpp"

namespace sheerdot::testing {

// False where the program was built from the sources of other POSIX systems:
// no unnamed outputs, no space reserved ahead, no loop device seen through.
#ifdef SHEERDOT_LINUX_PLATFORM
constexpr bool linux_platform = true;
#else
constexpr bool linux_platform = false;
#endif

// A cross build's tests and the program run under qemu-user, which
// emulates the system calls but not all of Linux around them.
#ifdef SHEERDOT_UNDER_EMULATOR
constexpr bool under_emulator = true;
#else
constexpr bool under_emulator = false;
#endif
constexpr const char* no_seccomp_under_emulator =
    "qemu-user does not let an emulated process install a seccomp filter, so no system call can be refused";

// AddressSanitizer's runtime reads /proc as the program starts and ends,
// and takes SIGSEGV, SIGBUS and SIGFPE where the program leaves them at
// their default action.
#ifdef __SANITIZE_ADDRESS__
constexpr bool needs_proc = true;
constexpr bool sanitizer_takes_faults = true;
#else
constexpr bool needs_proc = false;
constexpr bool sanitizer_takes_faults = false;
#endif

// Polls for up to 20 seconds.
bool wait_until(const std::function<bool()>& condition);

bool exists_as_anything(const fs::path& path);

// True once process `pid`, a child not yet reaped, has ended.
bool has_ended(pid_t pid);

// The whole of `bytes` in one write, as a test feeding a FIFO needs.
bool write_bytes(int descriptor, const std::string& bytes);

// Calls `take` for each regular file in `dir` that process `pid` holds
// open, named or not.
void for_each_open_file(pid_t pid, const fs::path& dir, const std::function<void(const struct stat&)>& take);

// How far a run has got: the largest regular file in `dir` that process
// `pid` holds open, named or not, since a new output has no name until it
// is whole.
std::uintmax_t largest_open_file(pid_t pid, const fs::path& dir);

// True when every directory above `path` may be searched by any user, as
// a run started with as_nobody needs for the program and its files.
bool reachable_by_everyone(const fs::path& path);

bool is_tmpfs(const fs::path& directory);

// The blocks free on the file system that holds `path`.
std::uint64_t free_blocks(const fs::path& path);

// A system call that fails at once with `error`, as a file system or a
// kernel without it refuses it; with `flag` not 0, only when its argument
// `argument` (0 for the first) has all the bits of `flag` set.
// With `hidden` set, the child also starts without that directory, as
// hide_directory_in_child leaves it.
struct refusal {
    const char* name;
    long call;
    int error;
    unsigned argument = 0;
    std::uint32_t flag = 0;
    const char* hidden = nullptr;
};

// In the child before exec: a mount namespace of its own in which the
// directory `context` names (a const char*, such as "/dev") is an empty
// tmpfs, as in a chroot or a sandbox without it.
void hide_directory_in_child(const void* context);

// Why hide_directory_in_child cannot hide `directory` here, for a skip;
// empty where it can.
std::string why_directory_cannot_be_hidden(const char* directory);

// Start options that install a seccomp filter for `refused` in the child
// before exec; none for a call of -1. `refused` must outlive the start.
// Where the directory cannot be hidden, the child ends with status 125.
start_options refusing(const refusal& refused, start_options options = {});

// The same for several calls at once (four at most). `refused` must outlive
// the start.
start_options refusing_all(const std::vector<refusal>& refused, start_options options = {});

}  // namespace sheerdot::testing
