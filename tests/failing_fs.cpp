// A one-file FUSE file system whose file fails to read part way, as a disk
// with a bad sector does: /input.gif holds `size` bytes, of which reads
// below `good` succeed and any read from there on fails with EIO.
//
//   failing_fs <mount point> <size> <good>
//
// It runs in the foreground until unmounted. The file starts like a GIF
// with a two-entry colour table, so that the block is written before the
// read fails.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const file_name = "/input.gif";
off_t file_size = 0;
off_t good_size = 0;

char byte_at(off_t offset) {
    static const char head[] = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, '\x80', 0, 0};
    if (offset < static_cast<off_t>(sizeof head)) return head[offset];
    return static_cast<char>((offset * 7 + 0x2C) & 0xFF);
}

int get_attributes(const char* path, struct stat* status, fuse_file_info* /*file*/) {
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, file_name) != 0) return -ENOENT;
    status->st_mode = S_IFREG | 0444;
    status->st_nlink = 1;
    status->st_size = file_size;
    return 0;
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
                   fuse_readdir_flags /*flags*/) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, file_name + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    if (std::strcmp(path, file_name) != 0) return -ENOENT;
    if ((file->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    // Every read reaches this program, none is served from the page cache.
    file->direct_io = 1;
    return 0;
}

int read_file(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
    if (offset >= file_size) return 0;
    if (offset >= good_size) return -EIO;
    const off_t end = offset + static_cast<off_t>(size) < good_size ? offset + static_cast<off_t>(size) : good_size;
    for (off_t at = offset; at < end; ++at) buffer[at - offset] = byte_at(at);
    return static_cast<int>(end - offset);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    file_size = std::strtoll(argv[2], nullptr, 10);
    good_size = std::strtoll(argv[3], nullptr, 10);
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.read = read_file;
    std::string program = argv[0];
    std::string foreground = "-f";
    std::string single_threaded = "-s";
    std::string mount_point = argv[1];
    char* fuse_argv[] = {program.data(), foreground.data(), single_threaded.data(), mount_point.data(), nullptr};
    return fuse_main(4, fuse_argv, &operations, nullptr);
}
