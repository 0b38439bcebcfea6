// What the POSIX sources share: the record of the output that a failed or
// interrupted run cleans up, the signals held around its creation, and what
// each kind of POSIX system supplies (linux.cpp, or posix_portable.cpp where
// the system has none of Linux's means).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace sheerdot::platform::posix {

// Every descriptor the program keeps is moved to 3 or above and closed on
// exec: started with standard input, output or error closed, no file of the
// run can then take their number, and no message lands in a file. Returns
// the descriptor to use, or -1 with errno set (the one given is closed).
int above_standard(int descriptor);

// The output as the cleanup needs it. It is filled in while the signals
// are held, and the signal handler reads it: plain data, and strings that
// do not change while the signals are let through.
struct output_record {
    int descriptor = -1;  // open until kept or discarded
    // The directory that holds its name, and the name within it; -1 when it
    // could only be reached by its whole path, which is then the name.
    int directory = -1;
    std::string name;
    // Where it is written under an apart name: the name it takes when whole.
    std::string final_name;
    bool named = false;    // false for a file that is still unnamed
    bool regular = false;  // only a regular file is ever emptied or removed
    bool created = false;  // this run made the file, so it starts empty
    bool claimed = false;  // its content is this run's
    dev_t device = 0;
    ino_t inode = 0;
    struct stat status = {};  // as it was opened: what never changes of a file
    // Where a file system that cannot rename has the output copied onto its
    // name: the whole output under its apart name, still open, removed once
    // the copy is whole or the run fails.
    int copied_from = -1;
    std::string copied_from_name;
    dev_t copied_from_device = 0;
    ino_t copied_from_inode = 0;
    // The start of the lines that say a cleanup failed: "outfile: partial
    // output not removed: ", or where the file could still be emptied
    // "outfile: emptied but not removed: ".
    std::string failure_prefix;
    std::string emptied_prefix;
    // The output's path as given.
    std::string path;
};
extern output_record output;

// The base of the *at() calls on the output's names: its directory where
// held, else the names are paths.
int names_base();
void close_directory();

// A new file, named from the start, that a failed or interrupted run
// removes, open for reading and writing; -1 with errno set.
int create_named(const char* name);

// The apart name of `attempt`, and a new file under the first free one,
// whose name is set in `name`; -1 with errno set.
std::string apart_name(int attempt);
int create_apart(std::string& name);

// Takes `descriptor`, whose status is `status`, as the output; a regular
// file that this run created is removed by a failed run from then on.
int remember(int descriptor, const struct stat& status, bool named, bool created);

// Waits for this run's turn at the file in place; false where `name` no
// longer leads to it then.
bool take_turn(int descriptor, const struct stat& opened, const char* name);

// The input's path as given, and the status of the descriptor it was
// opened as, so that a network file system is not asked again.
extern std::string input_path;
extern int input_descriptor;
extern struct stat input_status;

// The status of `descriptor`: for the input or the output, what their opens
// found (their device, inode, kind, and the input's size then), so that a
// network file system is not asked again; for others, asked. False with
// errno set.
bool status_of(int descriptor, struct stat& status);

// Set while the output holds a name that a failed or interrupted run must
// remove: a file this run created, or one it has claimed.
extern volatile std::sig_atomic_t removal_armed;

// Async-signal-safe. Empties the output where its content is this run's, so
// that another hard link or a process that holds it open keeps no partial
// image, then removes its name if that still leads to it, and the apart
// copy of an output being copied onto its name. The error number of the
// step that failed, 0 for none; a failure to empty it counts only while the
// file still has a name.
struct cleanup_outcome {
    int error = 0;
    bool emptied = false;  // the file whose name stays holds nothing
};
cleanup_outcome clean_up_output();

// The signals that end the process by default are held back from before
// a named output is created until it is claimed, and during the steps that
// name or replace an output, so that the handler never sees a half-made
// record. Each call of hold_signals is undone by the next release_signals.
void hold_signals();
void release_signals();

// Installs the handlers that clean up, once, while the signals are held:
// only a run whose output has a name before it is whole needs them. A new
// output without a name leaves nothing at the default action; most runs in
// a batch are small, and a handler costs a system call per signal.
void catch_fatal_signals();

// The error number for an output path that is a symbolic link to nothing.
constexpr int dangling_link_error = 0x10000;

// The platform's own signals whose default action ends the process, beyond
// those that POSIX names.
std::vector<int> more_fatal_signals();

// A directory opened for use as the base of *at() calls, relative to `base`
// (AT_FDCWD for the working directory); -1 with errno set.
int open_directory(int base, const char* path);

// A file in `directory` that has no name yet, open for reading and writing
// (so that it can still be copied where it cannot be named), created with
// the mode `open` would give it; -1 with errno set where the file
// system or the system cannot make one.
int open_unnamed_file(int directory);

// Gives the unnamed file `descriptor` the name `name` in `directory`.
// Returns 0, or the error number (EEXIST when the name is taken).
int give_name(int descriptor, int directory, const char* name);

// True when the two files, already known to be distinct, hold the same
// data by another route: a loop device and the file behind it.
bool share_storage(int first, const struct stat& first_status, int second, const struct stat& second_status);

// True where the file system of `descriptor` may reach one file by names
// that differ in case while giving each name an inode number of its own
// (FUSE over exFAT or FAT, SMB without server inode numbers), so that only
// the names can tell that two open files are one.
bool names_may_fold(int descriptor);

}  // namespace sheerdot::platform::posix
