#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.hpp"
#include "tool_command.hpp"
#include "tool_process_posix.hpp"

// POSIX leaves this declaration to the program; glibc also makes one.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace sheerdot::testing {

namespace {

constexpr int highest_inherited_descriptor = 255;

// Between fork and exec only async-signal-safe calls: the test process has
// other threads.
[[noreturn]] void become_tool(char* const* argv, int out, int err, const start_options& options) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(options.standard_output >= 0 ? options.standard_output : out, 1);
    ::dup2(options.standard_error >= 0 ? options.standard_error : err, 2);
    for (int descriptor = 3; descriptor <= highest_inherited_descriptor; ++descriptor) ::close(descriptor);
    for (const int descriptor : options.closed_descriptors) ::close(descriptor);

    // The test process may ignore or block signals; the program must not
    // inherit that.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
    for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);

    if (options.file_size_limit != 0) {
        const rlimit limit{options.file_size_limit, options.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.file_mode_mask >= 0) ::umask(static_cast<mode_t>(options.file_mode_mask));
    if (options.as_nobody && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
    }
    if (options.in_child != nullptr) options.in_child(options.context);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}

bool everyone_may_search_up_to(const fs::path& path) {
    for (fs::path at = path.parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat status = {};
        if (::stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// Run as nobody, the program must be within nobody's reach, and a clone
// under a home (0700 on Debian) is not: such runs take a copy of it in a
// directory of the tests' own that anyone may search.
const std::string& program_for(const start_options& options) {
    static const std::string built = SHEERDOT_EXECUTABLE;
    if (!options.as_nobody || ::geteuid() != 0) return built;
    static const temp_dir place;
    static const std::string reachable = [] {
        if (everyone_may_search_up_to(built)) return built;
        const fs::path copy = place / "sheerdot";
        std::error_code error;
        fs::permissions(place.path(),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec,
                        error);
        if (!error) fs::copy_file(built, copy, error);
        return error ? built : copy.string();
    }();
    return reachable;
}

}  // namespace

tool_process::tool_process(const std::vector<std::string>& operands, const start_options& options) {
    std::vector<std::string> words{SHEERDOT_EMULATOR_WORDS program_for(options)};
    words.insert(words.end(), operands.begin(), operands.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // A const string's data() is no char*, which execv takes.
    // cppcheck-suppress constVariableReference
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const int out = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0 && err >= 0) {
        pid_ = ::fork();
        if (pid_ == 0) become_tool(argv.data(), out, err, options);
    }
    if (pid_ < 0) ADD_FAILURE() << "cannot start " << SHEERDOT_EXECUTABLE;
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
}

tool_process::~tool_process() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

void tool_process::send(int signal_number) const { ::kill(pid_, signal_number); }

tool_run tool_process::wait() {
    // Only an interruption is worth a retry; any other failure would loop
    // for ever. Without a status the run keeps -1.
    tool_run run;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid_) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    pid_ = -1;
    run.out = read_file(dir_ / "stdout");
    run.err = read_file(dir_ / "stderr");
    return run;
}

tool_run run_tool(const std::vector<std::string>& operands) { return tool_process(operands).wait(); }

bool posix_facilities() { return true; }

bool make_pipe(int ends[2]) { return ::pipe(ends) == 0; }

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> other_spellings(const fs::path& file) {
    return {file.parent_path().string() + "//" + file.filename().string()};
}

fs::path wtf8_path(const std::string& text) { return fs::path(text); }

int open_for_writing(const fs::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

namespace {

rlimit saved_limit{};
void (*saved_handler)(int) = SIG_DFL;

}  // namespace

bool set_file_size_limit(unsigned long long bytes) {
    // A write past the limit then fails with EFBIG instead of killing the
    // process; children started meanwhile inherit both.
    saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &saved_limit) != 0) return false;
    rlimit limit = saved_limit;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void clear_file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    std::signal(SIGXFSZ, saved_handler);
}

}  // namespace sheerdot::testing
