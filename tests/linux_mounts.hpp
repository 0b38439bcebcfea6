// What the Linux tests mount or attach for one test and undo at its end,
// however it ends: a small tmpfs, a loop device, and the tests' FUSE file
// system. Each needs root; the reason it is missing is there for a skip.
#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace sheerdot::testing {

// A fresh tmpfs of `size` (mount's own notation, such as "64k") at `point`,
// an empty directory, made when missing.
class tmpfs_mount {
public:
    tmpfs_mount(const fs::path& point, const std::string& size);
    ~tmpfs_mount();
    tmpfs_mount(const tmpfs_mount&) = delete;
    tmpfs_mount& operator=(const tmpfs_mount&) = delete;

    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }

private:
    fs::path point_;
    std::string why_not_;
};

// A loop device over `backing_file`; read-only where the file cannot be
// opened for writing.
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

// A FAT or exFAT file system of 16 MiB, made in a file of its own in
// `image_dir` and mounted at `point`, an empty directory, through FUSE as a
// desktop mounts a USB stick: fusefat over the file, exfat-fuse over a loop
// device. Names that differ only in case are one file there, though FUSE
// gives each name an inode number of its own. Needs root, the file system's
// mkfs and its FUSE server.
enum class fat_kind { fat, exfat };

inline void PrintTo(fat_kind kind, std::ostream* os) { *os << (kind == fat_kind::fat ? "fusefat" : "exfat_fuse"); }

class fat_mount {
public:
    fat_mount(fat_kind kind, const fs::path& image_dir, const fs::path& point);
    ~fat_mount();
    fat_mount(const fat_mount&) = delete;
    fat_mount& operator=(const fat_mount&) = delete;

    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }

private:
    fs::path point_;
    std::string why_not_;
    pid_t server_ = -1;  // fusefat, which stays in the foreground
    std::unique_ptr<loop_device> device_;
};

#ifdef SHEERDOT_FAILING_FS
// The tests' FUSE file system at `point`, an empty directory, started with
// `arguments` after the mount point (see failing_fs.cpp) and served by a
// process of the test's own.
class test_file_system {
public:
    test_file_system(const fs::path& point, const std::vector<std::string>& arguments);
    ~test_file_system();
    test_file_system(const test_file_system&) = delete;
    test_file_system& operator=(const test_file_system&) = delete;

    bool mounted() const { return mounted_; }
    const fs::path& point() const { return point_; }

    // The next line the server writes before a delayed create or a stalled
    // read, without its line end; empty when none comes within 20 seconds.
    std::string next_notice();

    // Ends the server: calls it waits on then fail, and the mount is gone.
    void stop();

private:
    fs::path point_;
    pid_t server_ = -1;
    int notices_ = -1;
    bool mounted_ = false;
};
#endif

}  // namespace sheerdot::testing
