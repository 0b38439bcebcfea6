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
//                                      [refused-truncate] [refused-rename[=<error>]] [soft-remove | reads-by-path]
//                                      [failing-lookups=<name>:<n>] [file=<name>:<content>]
//                                      [request-delay=<ms>] [debug]
//
// A writable tree of directories and plain files, held in memory, where each
// of the options plays a file system that users meet:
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
//   refused-rename=<error> renaming fails with that error, ENOSYS, EPERM or
//                          EOPNOTSUPP, as other file systems refuse it;
//   soft-remove            removing a file that is still open renames it to
//                          a hidden name, .fuse_hidden followed by digits,
//                          which goes when the last descriptor on it closes:
//                          libfuse's default. With refused-rename that
//                          removal fails with the rename's error, as in
//                          libfuse's default mode over a file system without
//                          rename; a closed file is removed as ever;
//   reads-by-path          a removed file is freed at once, and reads,
//                          writes and truncation of an open file are served
//                          by the name it has now, not by its descriptor:
//                          once it has none they fail with ENOENT, as
//                          libfuse says of such file systems; closing it
//                          still succeeds. Not with soft-remove;
//   failing-lookups=<name>:<n>
//                          the first <n> requests for the status of <name>
//                          by its path fail with EIO, whether or not it
//                          exists, and later ones go as ever, as on a flaky
//                          network share. Each lookup of the name counts,
//                          and so does each stat or fstat of it (the kernel
//                          asks for an open file's status by its node, which
//                          libfuse turns into its path) and the look that
//                          follows a mkdir; <name> is below the top, such
//                          as "out.gif" or "d/out.gif";
//   file=<name>:<content>  the top directory starts with that file in it;
//   request-delay=<ms>     each request waits <ms> milliseconds before it is
//                          served, one at a time, as over a network;
//   debug                  libfuse's own log of each request, on standard
//                          error, as the benchmarks count them.
// Directories can be made and removed at any depth. As on a disk, removing a
// directory with unlink fails with EISDIR and one that is not empty with
// ENOTEMPTY; renaming a file onto a directory fails with EISDIR, a directory
// onto a file with ENOTDIR, onto a directory that is not empty with
// ENOTEMPTY. A file or a directory keeps its inode number for its life,
// across renames too, and a new one never takes a number that was used, so
// that a test can tell a file written in place from one put in its place.
// But with soft-remove, where it keeps a hidden name, the status of an open
// file that has lost its name cannot be had: fstat fails with ESTALE,
// libfuse's own answer.
// Files are opened without the page cache, so that every write reaches this
// program and a short one comes back to the writer as it is.
//
// Before a delayed create or flush or a stalled read the server writes one
// line to standard output, "create <path>", "flush <path>" or "stall
// <path>", so that a test can act while the caller waits. It runs in the
// foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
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
#include <utility>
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
int rename_error = 0;  // 0 where renaming works
bool soft_remove = false;
bool reads_by_path = false;
std::map<std::string, long> lookups_to_fail;  // by path, how many are left
long request_delay_ms = 0;
bool debug = false;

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

struct node {
    ino_t inode;
    bool directory;
    std::string bytes;                                     // a file's
    std::map<std::string, std::shared_ptr<node>> entries;  // a directory's
};

ino_t next_inode = 1;

std::shared_ptr<node> new_node(bool directory, std::string bytes = {}) {
    return std::make_shared<node>(node{next_inode++, directory, std::move(bytes), {}});
}

const std::shared_ptr<node> top = new_node(true);

// A descriptor's view of a file or a directory: it stays with one that lost
// its name too.
struct handle {
    std::shared_ptr<node> target;
    bool written = false;
};

std::map<std::uint64_t, handle> handles;
std::uint64_t next_handle = 1;

// The node that `path` names now; none for a null path, which libfuse gives
// for an open file that has lost its name.
std::shared_ptr<node> find_node(const char* path) {
    if (path == nullptr) return nullptr;
    const std::string whole = path;
    std::shared_ptr<node> at = top;
    for (std::size_t start = 1; at && start < whole.size();) {
        const std::size_t end = std::min(whole.find('/', start), whole.size());
        if (!at->directory) return nullptr;
        const auto found = at->entries.find(whole.substr(start, end - start));
        at = found == at->entries.end() ? nullptr : found->second;
        start = end + 1;
    }
    return at;
}

// Where `path` is or would be: its directory, none where that is missing,
// and its name there.
struct place {
    std::shared_ptr<node> directory;
    std::string name;

    std::shared_ptr<node> found() const {
        if (!directory) return nullptr;
        const auto entry = directory->entries.find(name);
        return entry == directory->entries.end() ? nullptr : entry->second;
    }
};

place place_of(const char* path) {
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    std::shared_ptr<node> directory = find_node(slash == 0 ? "/" : whole.substr(0, slash).c_str());
    if (directory && !directory->directory) directory = nullptr;
    return {directory, whole.substr(slash + 1)};
}

handle* find_handle(const fuse_file_info* file) {
    if (file == nullptr) return nullptr;
    const auto found = handles.find(file->fh);
    return found == handles.end() ? nullptr : &found->second;
}

// What a call on an open file is about: what its descriptor holds, or with
// reads-by-path, what its name holds now.
std::shared_ptr<node> node_of(const char* path, const fuse_file_info* file) {
    const handle* const open = reads_by_path ? nullptr : find_handle(file);
    return open != nullptr ? open->target : find_node(path);
}

// True for the looks by path that are to fail, counting each.
bool lookup_fails(const char* path) {
    if (path == nullptr) return false;
    const auto found = lookups_to_fail.find(path);
    if (found == lookups_to_fail.end() || found->second <= 0) return false;
    --found->second;
    return true;
}

void fill_node_status(const node& at, struct stat* status) {
    std::memset(status, 0, sizeof *status);
    if (at.directory) {
        fill_directory_status(status);
        for (const auto& entry : at.entries) status->st_nlink += entry.second->directory ? 1 : 0;
    } else {
        fill_file_status(status, static_cast<off_t>(at.bytes.size()), 0644);
    }
    status->st_ino = at.inode;
}

void* start_directory(fuse_conn_info* /*connection*/, fuse_config* config) {
    // By default a removed file that is still open simply loses its name,
    // and calls on it come here without one, found by their descriptor;
    // reads-by-path needs every name libfuse knows. Nothing is cached, so
    // that each test sees what the program left; the inode numbers are this
    // program's own, not libfuse's node numbers, which it gives again.
    config->hard_remove = soft_remove ? 0 : 1;
    config->nullpath_ok = reads_by_path ? 0 : 1;
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int get_tree_attributes(const char* path, struct stat* status, fuse_file_info* file) {
    if (file == nullptr && lookup_fails(path)) return -EIO;
    const std::shared_ptr<node> at = node_of(path, file);
    if (!at) return -ENOENT;
    fill_node_status(*at, status);
    return 0;
}

int open_tree_directory(const char* path, fuse_file_info* file) {
    const std::shared_ptr<node> at = find_node(path);
    if (!at) return -ENOENT;
    if (!at->directory) return -ENOTDIR;
    file->fh = next_handle++;
    handles[file->fh] = handle{at, false};
    return 0;
}

int read_tree_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* file,
                        fuse_readdir_flags /*flags*/) {
    const std::shared_ptr<node> at = node_of(path, file);
    if (!at) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& entry : at->entries) {
        struct stat status = {};
        fill_node_status(*entry.second, &status);
        fill(buffer, entry.first.c_str(), &status, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int make_directory(const char* path, mode_t /*mode*/) {
    const place where = place_of(path);
    if (!where.directory) return -ENOENT;
    if (where.found()) return -EEXIST;
    where.directory->entries[where.name] = new_node(true);
    return 0;
}

int remove_directory(const char* path) {
    const place where = place_of(path);
    const std::shared_ptr<node> at = where.found();
    if (!at) return -ENOENT;
    if (!at->directory) return -ENOTDIR;
    if (!at->entries.empty()) return -ENOTEMPTY;
    where.directory->entries.erase(where.name);
    return 0;
}

int open_handle(const std::shared_ptr<node>& data, fuse_file_info* file) {
    if ((file->flags & O_TRUNC) != 0) data->bytes.clear();
    file->fh = next_handle++;
    handles[file->fh] = handle{data, false};
    file->direct_io = 1;
    return 0;
}

int create_file(const char* path, mode_t /*mode*/, fuse_file_info* file) {
    const place where = place_of(path);
    if (!where.directory) return -ENOENT;
    if (create_delay_ms > 0) {
        notify("create", path);
        std::this_thread::sleep_for(std::chrono::milliseconds(create_delay_ms));
    }
    std::shared_ptr<node> data = where.found();
    if (!data) data = where.directory->entries[where.name] = new_node(false);
    if (data->directory) return -EISDIR;
    return open_handle(data, file);
}

int open_tree_file(const char* path, fuse_file_info* file) {
    const std::shared_ptr<node> data = find_node(path);
    if (!data) return -ENOENT;
    if (data->directory) return -EISDIR;
    return open_handle(data, file);
}

// Without a node the file has lost its name, with reads-by-path.
int read_tree_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const std::shared_ptr<node> data = node_of(path, file);
    if (!data) return -ENOENT;
    if (data->directory) return -EISDIR;
    const std::string& bytes = data->bytes;
    if (offset >= static_cast<off_t>(bytes.size())) return 0;
    const std::size_t count = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes.data() + offset, count, buffer);
    return static_cast<int>(count);
}

int write_tree_file(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const std::shared_ptr<node> data = node_of(path, file);
    if (!data) return -ENOENT;
    if (data->directory) return -EISDIR;
    const std::size_t count = short_write_limit > 0 ? std::min(size, short_write_limit) : size;
    std::string& bytes = data->bytes;
    const auto end = static_cast<std::size_t>(offset) + count;
    if (bytes.size() < end) bytes.resize(end);
    std::memcpy(&bytes[static_cast<std::size_t>(offset)], buffer, count);
    handle* const open = find_handle(file);
    if (open != nullptr) open->written = true;
    return static_cast<int>(count);
}

int truncate_file(const char* path, off_t size, fuse_file_info* file) {
    const std::shared_ptr<node> data = node_of(path, file);
    if (!data) return -ENOENT;
    if (data->directory) return -EISDIR;
    if (refused_truncate && static_cast<std::size_t>(size) < data->bytes.size()) return -EPERM;
    data->bytes.resize(static_cast<std::size_t>(size));
    return 0;
}

// The delayed write error is reported once, as the kernel does. Calls on
// an open file come without its path but with reads-by-path; the notice
// then names it by the one file written.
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

// For directories too.
int release_handle(const char* /*path*/, fuse_file_info* file) {
    handles.erase(file->fh);
    return 0;
}

int unlink_file(const char* path) {
    const place where = place_of(path);
    const std::shared_ptr<node> at = where.found();
    if (!at) return -ENOENT;
    if (at->directory) return -EISDIR;
    where.directory->entries.erase(where.name);
    return 0;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Replaces what is at `to`, as rename(2) does; no exchange.
int rename_entry(const char* from, const char* to, unsigned int flags) {
    if (rename_error != 0) return -rename_error;
    if ((flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    const place source = place_of(from);
    const place target = place_of(to);
    const std::shared_ptr<node> moved = source.found();
    if (!moved || !target.directory) return -ENOENT;
    const std::shared_ptr<node> replaced = target.found();
    if (replaced) {
        if ((flags & RENAME_NOREPLACE) != 0) return -EEXIST;
        if (replaced->directory && !moved->directory) return -EISDIR;
        if (!replaced->directory && moved->directory) return -ENOTDIR;
        if (replaced->directory && !replaced->entries.empty()) return -ENOTEMPTY;
    }
    if (moved->directory && starts_with(to, std::string(from) + "/")) return -EINVAL;
    source.directory->entries.erase(source.name);
    target.directory->entries[target.name] = moved;
    return 0;
}

// The errors a rename can be refused with; 0 for another name.
int rename_error_named(const std::string& name) {
    if (name == "ENOSYS") return ENOSYS;
    if (name == "EPERM") return EPERM;
    if (name == "EOPNOTSUPP") return EOPNOTSUPP;
    return 0;
}

// False for an option it does not know.
bool parse_directory_options(int count, char** words) {
    for (int i = 0; i < count; ++i) {
        const std::string word = words[i];
        const std::size_t colon = word.rfind(':');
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
            rename_error = ENOSYS;
        } else if (starts_with(word, "refused-rename=")) {
            rename_error = rename_error_named(word.substr(15));
            if (rename_error == 0) return false;
        } else if (word == "soft-remove") {
            soft_remove = true;
        } else if (word == "reads-by-path") {
            reads_by_path = true;
        } else if (starts_with(word, "failing-lookups=") && colon != std::string::npos && colon > 16) {
            lookups_to_fail["/" + word.substr(16, colon - 16)] = std::strtol(word.c_str() + colon + 1, nullptr, 10);
        } else if (starts_with(word, "request-delay=")) {
            request_delay_ms = std::strtol(word.c_str() + 14, nullptr, 10);
        } else if (word == "debug") {
            debug = true;
        } else if (starts_with(word, "file=") && word.find(':') != std::string::npos) {
            const std::size_t first_colon = word.find(':');
            top->entries[word.substr(5, first_colon - 5)] = new_node(false, word.substr(first_colon + 1));
        } else {
            return false;
        }
    }
    return !(soft_remove && reads_by_path);
}

fuse_operations read_failure_operations() {
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.read = read_file;
    return operations;
}

// An operation that first waits for request-delay.
template <auto operation>
struct delayed;

template <typename Result, typename... Arguments, Result (*operation)(Arguments...)>
struct delayed<operation> {
    static Result serve(Arguments... arguments) {
        if (request_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(request_delay_ms));
        return operation(arguments...);
    }
};

fuse_operations directory_operations() {
    fuse_operations operations{};
    operations.init = start_directory;
    operations.getattr = delayed<get_tree_attributes>::serve;
    operations.opendir = delayed<open_tree_directory>::serve;
    operations.readdir = delayed<read_tree_directory>::serve;
    operations.releasedir = delayed<release_handle>::serve;
    operations.mkdir = delayed<make_directory>::serve;
    operations.rmdir = delayed<remove_directory>::serve;
    operations.create = delayed<create_file>::serve;
    operations.open = delayed<open_tree_file>::serve;
    operations.read = delayed<read_tree_file>::serve;
    operations.write = delayed<write_tree_file>::serve;
    operations.truncate = delayed<truncate_file>::serve;
    operations.flush = delayed<flush_file>::serve;
    operations.release = delayed<release_handle>::serve;
    operations.unlink = delayed<unlink_file>::serve;
    operations.rename = delayed<rename_entry>::serve;
    return operations;
}

int serve(const char* program_name, const char* mount_point, const fuse_operations& operations) {
    std::string program = program_name;
    std::string foreground = "-f";
    std::string single_threaded = "-s";
    std::string point = mount_point;
    std::string log = "-d";
    char* fuse_argv[] = {program.data(), foreground.data(), single_threaded.data(), point.data(), log.data(), nullptr};
    return fuse_main(debug ? 5 : 4, fuse_argv, &operations, nullptr);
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
