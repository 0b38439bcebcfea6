// A FUSE file system for the tests, in one of two shapes.
//
//   failing_fs <mount point> <size> <good> [stall|short]
//
// One read-only file, /input.gif, holding `size` bytes, of which reads below
// `good` succeed, as a disk with a bad sector does. A read from `good` on
// fails with EIO; with `stall` it first waits until the server is told to
// end (SIGTERM, or an unmount), so that a reader can be caught part way
// through; with `short` it ends the file there instead, as a file cut short
// while it is read. The file starts like a GIF with a two-entry colour
// table, so that the block is written before the read fails.
//
//   failing_fs <mount point> directory [create-delay=<ms>] [flush-delay=<ms>] [short-writes=<bytes>] [failing-flush]
//                                      [refused-truncate] [refused-rename] [file=<name>:<content>]
//
// A writable directory of plain files, held in memory, where each of the
// options plays a file system that users meet:
//   create-delay=<ms>      each new file appears only <ms> milliseconds after
//                          it is asked for, as on a slow network share;
//   flush-delay=<ms>       closing a file that was written through that
//                          descriptor takes <ms> milliseconds, as a network
//                          share sending what it held back;
//   short-writes=<bytes>   a write takes at most <bytes> bytes, fewer than
//                          offered;
//   failing-flush          closing a file that was written through that
//                          descriptor fails with EIO, a delayed write error;
//   refused-truncate       shortening a file fails with EPERM, as for a file
//                          sealed against it;
//   refused-rename         renaming fails with ENOSYS, as on a FUSE file
//                          system that has no rename;
//   file=<name>:<content>  the directory starts with that file in it.
// Files are opened without the page cache, so that every write reaches this
// program and a short one comes back to the writer as it is.
//
// Before a delayed create or flush or a stalled read the server writes one
// line to standard output, "create <path>", "flush <path>" or "stall
// <path>", so that a test can act while the caller waits. It runs in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The one file of the read-failure shape.
const char* const file_name = "/input.gif";
off_t file_size = 0;
off_t good_size = 0;
bool stall = false;
bool cut_short = false;

// The options of the directory shape.
long create_delay_ms = 0;
long flush_delay_ms = 0;
std::size_t short_write_limit = 0;  // 0 for none
bool failing_flush = false;
bool refused_truncate = false;
bool refused_rename = false;

struct file_data {
    std::string bytes;
};

// A descriptor's view of a file: it stays with an unlinked file too.
struct handle {
    std::shared_ptr<file_data> file;
    bool written = false;
};

std::map<std::string, std::shared_ptr<file_data>> files;
std::map<std::uint64_t, handle> handles;
std::uint64_t next_handle = 1;

void notify(const char* what, const char* path) {
    std::printf("%s %s\n", what, path);
    std::fflush(stdout);
}

void fill_directory_status(struct stat* status) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
}

void fill_file_status(struct stat* status, off_t size, mode_t permissions) {
    status->st_mode = S_IFREG | permissions;
    status->st_nlink = 1;
    status->st_size = size;
}

void fill_entries(void* buffer, fuse_fill_dir_t fill, const std::vector<std::string>& names) {
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& name : names) fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
}

// The read-failure shape.

char byte_at(off_t offset) {
    static const char head[] = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, '\x80', 0, 0};
    if (offset < static_cast<off_t>(sizeof head)) return head[offset];
    return static_cast<char>((offset * 7 + 0x2C) & 0xFF);
}

int get_attributes(const char* path, struct stat* status, fuse_file_info* /*file*/) {
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        fill_directory_status(status);
        return 0;
    }
    if (std::strcmp(path, file_name) != 0) return -ENOENT;
    fill_file_status(status, file_size, 0444);
    return 0;
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
                   fuse_readdir_flags /*flags*/) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill_entries(buffer, fill, {file_name + 1});
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, file_name) != 0) return -ENOENT;
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    // Every read reaches this program, none is served from the page cache.
    file->direct_io = 1;
    return 0;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
    if (offset >= file_size) return 0;
    if (offset >= good_size) {
        if (cut_short) return 0;
        if (stall) {
            notify("stall", path);
            // Until the signal that tells the server to end has been taken:
            // its flag, not pause(), which would wait for ever on a signal
            // that came between the notice and the wait.
            fuse_session* const session = fuse_get_session(fuse_get_context()->fuse);
            while (fuse_session_exited(session) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -EIO;
    }
    const off_t end = offset + static_cast<off_t>(size) < good_size ? offset + static_cast<off_t>(size) : good_size;
    for (off_t at = offset; at < end; ++at) buffer[at - offset] = byte_at(at);
    return static_cast<int>(end - offset);
}

// The directory shape.

void* start_directory(fuse_conn_info* /*connection*/, fuse_config* config) {
    // A removed file that is still open simply loses its name, and calls on
    // it come here without one; nothing is cached, so each test sees what
    // the program left.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

std::shared_ptr<file_data> find_file(const char* path) {
    if (path == nullptr) return nullptr;
    const auto found = files.find(path);
    return found == files.end() ? nullptr : found->second;
}

handle* find_handle(const fuse_file_info* file) {
    if (file == nullptr) return nullptr;
    const auto found = handles.find(file->fh);
    return found == handles.end() ? nullptr : &found->second;
}

int get_directory_attributes(const char* path, struct stat* status, fuse_file_info* file) {
    std::memset(status, 0, sizeof *status);
    if (path != nullptr && std::strcmp(path, "/") == 0) {
        fill_directory_status(status);
        return 0;
    }
    const handle* const open = find_handle(file);
    const std::shared_ptr<file_data> data = open != nullptr ? open->file : find_file(path);
    if (!data) return -ENOENT;
    fill_file_status(status, static_cast<off_t>(data->bytes.size()), 0644);
    return 0;
}

int read_directory_entries(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                           fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
    // The root is the only directory, and comes without a name once open.
    if (path != nullptr && std::strcmp(path, "/") != 0) return -ENOENT;
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& entry : files) names.push_back(entry.first.substr(1));
    fill_entries(buffer, fill, names);
    return 0;
}

int open_handle(const std::shared_ptr<file_data>& data, fuse_file_info* file) {
    if ((file->flags & O_TRUNC) != 0) data->bytes.clear();
    file->fh = next_handle++;
    handles[file->fh] = handle{data, false};
    file->direct_io = 1;
    return 0;
}

int create_file(const char* path, mode_t /*mode*/, fuse_file_info* file) {
    // Only files in the directory itself.
    if (std::strchr(path + 1, '/') != nullptr) return -ENOENT;
    if (create_delay_ms > 0) {
        notify("create", path);
        std::this_thread::sleep_for(std::chrono::milliseconds(create_delay_ms));
    }
    std::shared_ptr<file_data> data = find_file(path);
    if (!data) data = files[path] = std::make_shared<file_data>();
    return open_handle(data, file);
}

int open_directory_file(const char* path, fuse_file_info* file) {
    const std::shared_ptr<file_data> data = find_file(path);
    if (!data) return -ENOENT;
    return open_handle(data, file);
}

int read_directory_file(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const handle* const open = find_handle(file);
    if (open == nullptr) return -EBADF;
    const std::string& bytes = open->file->bytes;
    if (offset >= static_cast<off_t>(bytes.size())) return 0;
    const std::size_t count = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes.data() + offset, count, buffer);
    return static_cast<int>(count);
}

int write_directory_file(const char* /*path*/, const char* data, size_t size, off_t offset, fuse_file_info* file) {
    handle* const open = find_handle(file);
    if (open == nullptr) return -EBADF;
    const std::size_t count = short_write_limit > 0 ? std::min(size, short_write_limit) : size;
    std::string& bytes = open->file->bytes;
    const auto end = static_cast<std::size_t>(offset) + count;
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(&bytes[static_cast<std::size_t>(offset)], data, count);
    open->written = true;
    return static_cast<int>(count);
}

int truncate_file(const char* path, off_t size, fuse_file_info* file) {
    const handle* const open = find_handle(file);
    const std::shared_ptr<file_data> data = open != nullptr ? open->file : find_file(path);
    if (!data) return -ENOENT;
    if (refused_truncate && static_cast<std::size_t>(size) < data->bytes.size()) return -EPERM;
    data->bytes.resize(static_cast<std::size_t>(size));
    return 0;
}

// The delayed write error is reported once, as the kernel does. Calls on
// an open file come without its path, which the notice then names by the
// one file written.
int flush_file(const char* path, fuse_file_info* file) {
    handle* const open = find_handle(file);
    if (open == nullptr || !open->written) return 0;
    open->written = false;
    if (flush_delay_ms > 0) {
        notify("flush", path != nullptr ? path : "(open file)");
        std::this_thread::sleep_for(std::chrono::milliseconds(flush_delay_ms));
    }
    return failing_flush ? -EIO : 0;
}

int release_file(const char* /*path*/, fuse_file_info* file) {
    handles.erase(file->fh);
    return 0;
}

int unlink_file(const char* path) { return files.erase(path) == 1 ? 0 : -ENOENT; }

// Replaces what is at `to`, as rename(2) does; no exchange.
int rename_file(const char* from, const char* to, unsigned int flags) {
    if (refused_rename) return -ENOSYS;
    if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    const std::shared_ptr<file_data> data = find_file(from);
    if (!data) return -ENOENT;
    if ((flags & RENAME_NOREPLACE) != 0 && find_file(to)) return -EEXIST;
    files.erase(from);
    files[to] = data;
    return 0;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// False for an option it does not know.
bool parse_directory_options(int count, char** words) {
    for (int i = 0; i < count; ++i) {
        const std::string word = words[i];
        if (starts_with(word, "create-delay=")) {
            create_delay_ms = std::strtol(word.c_str() + 13, nullptr, 10);
        } else if (starts_with(word, "flush-delay=")) {
            flush_delay_ms = std::strtol(word.c_str() + 12, nullptr, 10);
        } else if (starts_with(word, "short-writes=")) {
            short_write_limit = std::strtoul(word.c_str() + 13, nullptr, 10);
        } else if (word == "failing-flush") {
            failing_flush = true;
        } else if (word == "refused-truncate") {
            refused_truncate = true;
        } else if (word == "refused-rename") {
            refused_rename = true;
        } else if (starts_with(word, "file=") && word.find(':') != std::string::npos) {
            const std::size_t colon = word.find(':');
            files["/" + word.substr(5, colon - 5)] = std::make_shared<file_data>(file_data{word.substr(colon + 1)});
        } else {
            return false;
        }
    }
    return true;
}

fuse_operations read_failure_operations() {
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.read = read_file;
    return operations;
}

fuse_operations directory_operations() {
    fuse_operations operations{};
    operations.init = start_directory;
    operations.getattr = get_directory_attributes;
    operations.readdir = read_directory_entries;
    operations.create = create_file;
    operations.open = open_directory_file;
    operations.read = read_directory_file;
    operations.write = write_directory_file;
    operations.truncate = truncate_file;
    operations.flush = flush_file;
    operations.release = release_file;
    operations.unlink = unlink_file;
    operations.rename = rename_file;
    return operations;
}

int serve(const char* program_name, const char* mount_point, const fuse_operations& operations) {
    std::string program = program_name;
    std::string foreground = "-f";
    std::string single_threaded = "-s";
    std::string point = mount_point;
    char* fuse_argv[] = {program.data(), foreground.data(), single_threaded.data(), point.data(), nullptr};
    return fuse_main(4, fuse_argv, &operations, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[2], "directory") == 0) {
        if (!parse_directory_options(argc - 3, argv + 3)) return 2;
        return serve(argv[0], argv[1], directory_operations());
    }
    stall = argc == 5 && std::strcmp(argv[4], "stall") == 0;
    cut_short = argc == 5 && std::strcmp(argv[4], "short") == 0;
    if (argc != 4 && !stall && !cut_short) return 2;
    file_size = std::strtoll(argv[2], nullptr, 10);
    good_size = std::strtoll(argv[3], nullptr, 10);
    return serve(argv[0], argv[1], read_failure_operations());
}
