// Signals and the cleanup on POSIX systems: every signal that would end the
// run by default removes what the run wrote and then ends it by that same
// signal, so that a shell, xargs or a job runner still sees the real cause.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"
#include "platform/posix_internal.hpp"

namespace sheerdot::platform {

namespace posix {

output_record output;
volatile std::sig_atomic_t removal_armed = 0;

}  // namespace posix

namespace {

// Those whose default action ends the process and that a program may catch,
// beside SIGXFSZ, which has a handler of its own.
constexpr int posix_fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,
                                       SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
                                       SIGALRM, SIGTERM, SIGXCPU, SIGSYS,  SIGPROF, SIGVTALRM};

sigset_t caught;
sigset_t before_hold;
bool holding = false;
bool handlers_installed = false;

// The error texts that the cleanup may need, taken from strerror before any
// signal can come: strerror itself is not safe in a handler.
struct error_text {
    int number;
    std::array<char, 96> text;
};
constexpr int cleanup_errors[] = {EACCES, EPERM,  EBUSY,   EIO,   EROFS,  ELOOP,  ENAMETOOLONG, ENOMEM, ENOTDIR,
                                  EISDIR, ENOENT, ETXTBSY, EFBIG, EINVAL, ENOSPC, EDQUOT,       EINTR,  ESTALE};
std::array<error_text, std::size(cleanup_errors)> error_texts{};

void learn_error_texts() {
    for (std::size_t i = 0; i < std::size(cleanup_errors); ++i) {
        error_texts[i].number = cleanup_errors[i];
        std::strncpy(error_texts[i].text.data(), std::strerror(cleanup_errors[i]), error_texts[i].text.size() - 1);
    }
}

// Async-signal-safe: a fixed buffer and one write.
void report_cleanup_failure(const posix::cleanup_outcome& outcome) {
    std::array<char, 4096 + 128> line{};
    std::size_t length = 0;
    const auto append = [&](const char* text) {
        for (; *text != '\0' && length < line.size() - 1; ++text) line[length++] = *text;
    };
    append(outcome.emptied ? posix::output.emptied_prefix.c_str() : posix::output.failure_prefix.c_str());
    const char* description = "Unknown error";
    for (const error_text& known : error_texts) {
        if (known.number == outcome.error) description = known.text.data();
    }
    append(description);
    line[length++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), length);
}

[[noreturn]] void clean_up_and_end_by(int signal_number) {
    const posix::cleanup_outcome outcome = posix::clean_up_output();
    if (outcome.error != 0) report_cleanup_failure(outcome);
    // The signal is blocked while its handler runs: let it through again at
    // its default action. Should that not end the process, the run still
    // must not go on without its output.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::kill(::getpid(), signal_number);
    ::_exit(128 + signal_number);
}

extern "C" void on_fatal_signal(int signal_number) { clean_up_and_end_by(signal_number); }

// The kernel sends SIGXFSZ to a process that writes past its file size
// limit, as if the process had sent it itself; the write then fails with
// EFBIG and takes the normal way out. One that another process sends ends
// the run as any other signal does. No other process can send one that
// looks like the kernel's: sigqueue marks its own. sa_sigaction's type
// fixes the parameters.
// cppcheck-suppress constParameterCallback
extern "C" void on_file_size_signal(int signal_number, siginfo_t* info, void* /*context*/) {
    if (info->si_code == SI_USER && info->si_pid == ::getpid()) return;
    clean_up_and_end_by(signal_number);
}

std::vector<int> fatal_signals() {
    std::vector<int> signals(std::begin(posix_fatal_signals), std::end(posix_fatal_signals));
    for (const int more : posix::more_fatal_signals()) signals.push_back(more);
    return signals;
}

// One ignored at start (nohup, a background job) stays ignored: it is
// put back while the signals are held, which drops one that came meanwhile.
void install(int signal_number, const struct sigaction& action) {
    struct sigaction previous = {};
    if (::sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        ::sigaction(signal_number, &previous, nullptr);
    }
}

}  // namespace

namespace posix {

namespace {

// Removes `name` if it still leads to the regular file `device` and
// `inode`; `removed` says whether it did.
int remove_if_still_there(const char* name, dev_t device, ino_t inode, bool& removed) {
    removed = false;
    struct stat now = {};
    if (::fstatat(names_base(), name, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    // Someone else's file put there meanwhile stays.
    if (!S_ISREG(now.st_mode) || now.st_dev != device || now.st_ino != inode) return 0;
    if (::unlinkat(names_base(), name, 0) != 0) return errno;
    removed = true;
    return 0;
}

// The whole output under its apart name, whose copy onto the output's name
// did not finish: emptied and closed before its name goes, as an apart
// file always is (see below).
int remove_copied_from() {
    if (output.copied_from < 0) return 0;
    [[maybe_unused]] const int emptied = ::ftruncate(output.copied_from, 0);
    ::close(output.copied_from);
    output.copied_from = -1;
    bool removed = false;
    return remove_if_still_there(output.copied_from_name.c_str(), output.copied_from_device, output.copied_from_inode,
                                 removed);
}

// Emptied first, so that another hard link keeps no partial image and the
// space comes back even while some process holds the file open. A file
// system that cannot empty it still has its name removed; the failure to
// empty it counts only where the partial image can still be reached by a
// name. The links are counted before the removal: some file systems (FUSE)
// cannot tell anything of a file without a name.
cleanup_outcome clean_up_named() {
    int emptying_error = 0;
    if (output.claimed && output.descriptor >= 0 && ::ftruncate(output.descriptor, 0) != 0) emptying_error = errno;
    struct stat before = {};
    const bool counted = output.descriptor >= 0 && ::fstat(output.descriptor, &before) == 0;
    // An apart file is this run's alone, and is closed before its name
    // goes: libfuse's default renames a file removed while it is open, which
    // fails where the file system cannot rename. A file at the output's own
    // name stays open, and locked, until its name is gone, so that a run
    // waiting to write it in place finds it gone.
    if (!output.final_name.empty() && output.descriptor >= 0) {
        ::close(output.descriptor);
        output.descriptor = -1;
    }
    bool removed = false;
    const int removal_error =
        output.named ? remove_if_still_there(output.name.c_str(), output.device, output.inode, removed) : 0;
    if (removal_error != 0) return {removal_error, emptying_error == 0};
    if (emptying_error == 0) return {};
    const bool names_left = !counted || before.st_nlink > (removed ? 1U : 0U);
    return names_left ? cleanup_outcome{emptying_error, false} : cleanup_outcome{};
}

}  // namespace

cleanup_outcome clean_up_output() {
    if (removal_armed == 0) return {};
    removal_armed = 0;
    const cleanup_outcome named = clean_up_named();
    const int apart_error = remove_copied_from();
    if (named.error == 0 && apart_error != 0) return {apart_error, true};
    return named;
}

void catch_fatal_signals() {
    if (handlers_installed) return;
    handlers_installed = true;
    learn_error_texts();
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    action.sa_mask = caught;
    for (const int signal_number : fatal_signals()) install(signal_number, action);
}

void hold_signals() {
    if (holding) return;
    ::sigprocmask(SIG_BLOCK, &caught, &before_hold);
    holding = true;
}

void release_signals() {
    if (!holding) return;
    holding = false;
    ::sigprocmask(SIG_SETMASK, &before_hold, nullptr);
}

}  // namespace posix

// Only the set of signals is made here, and SIGXFSZ's handler installed;
// the cleanup's handlers wait until the output needs them.
void prepare_process() {
    sigemptyset(&caught);
    for (const int signal_number : fatal_signals()) sigaddset(&caught, signal_number);
    sigaddset(&caught, SIGXFSZ);
    struct sigaction action = {};
    action.sa_sigaction = on_file_size_signal;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = caught;
    posix::hold_signals();
    install(SIGXFSZ, action);
    posix::release_signals();
}

}  // namespace sheerdot::platform
