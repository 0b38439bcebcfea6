#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "test_support.hpp"

// POSIX leaves this declaration to the program; glibc also makes one.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace sheerdot::testing {

tool_run run_tool(const std::vector<std::string>& operands) {
    temp_dir dir;
    const std::string out_path = (dir / "stdout").string();
    const std::string err_path = (dir / "stderr").string();

    std::vector<std::string> words{SHEERDOT_EXECUTABLE};
    words.insert(words.end(), operands.begin(), operands.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    tool_run run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        // Only an interruption is worth a retry; any other failure would
        // loop for ever. Without a status the run keeps -1.
        int status = 0;
        pid_t waited = -1;
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == pid) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

bool posix_facilities() { return true; }

bool make_pipe(int ends[2]) { return ::pipe(ends) == 0; }

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> other_spellings(const fs::path& file) {
    return {file.parent_path().string() + "//" + file.filename().string()};
}

fs::path wtf8_path(const std::string& text) { return fs::path(text); }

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
