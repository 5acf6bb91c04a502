// A folder opened once, so that every step of a write after that (the
// checks, the temporary file, the rename, the clean-up) names its files
// relative to the same folder: a rename of the folder, or a link put in its
// place or in place of a folder above it, between two steps cannot move
// the rest of the write elsewhere.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "stores/file_descriptor.h"
#include <base/result.h>

namespace quenfel {

// Which file an entry is, whatever its name: device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct OpenFolder {
    FileDescriptor fd;
    // As it was named when opened; for messages and for file names that
    // record a path, never for reaching the files again.
    std::string path;
};

// Opens the folder (links in its path followed, once, here).
Result<OpenFolder> open_folder(const std::string& path);

// The entry `name` in the folder, links at it not followed; nothing when
// there is none.
std::optional<struct stat> entry_status(const OpenFolder& folder, const std::string& name);

// The last component of `path`, as a name inside its parent folder; "" for
// a path that ends in "/" or names no file.
std::string entry_name(std::string_view path);

// The name a write's temporary file gets beside `name`:
// ".<name>.<process id>-<count>-<8 hex digits>.tmp". The process id tells a
// later clean-up whether its writer still runs.
std::string temporary_name_for(std::string_view name);

// Removes this user's temporary files of writes whose process no longer
// runs (see temporary_name_for); anything else stays, whatever its name.
void remove_unfinished_temporaries(const OpenFolder& folder);

// The same, once per folder in a run: the first write in a folder finds
// what an ended process left there, and every later write there removes
// its own temporary file itself. A folder cleaned by
// remove_unfinished_temporaries counts as cleaned.
void remove_unfinished_temporaries_once(const OpenFolder& folder);

// Replaces the content of `name` in the folder so that a crash leaves the old
// bytes or the new: the new bytes go to a temporary file there, are synced
// and renamed over it (see replace_file_contents for the rules). Where the
// folder takes no new file, the file is written in place
// (write_in_place_at), finished from `keep_folder` after a crash.
Status replace_in_folder(const OpenFolder& folder, const std::string& name, std::string_view bytes,
                         const std::string& keep_folder);

void sync_open_folder(const OpenFolder& folder);

// All of `bytes` written at the descriptor's position, partial writes and
// signals repeated.
Status write_whole(int fd, std::string_view bytes);

// The steps of a write, where a test can rename or swap folders, or kill the
// writer, to see that nothing lands elsewhere and nothing is left mixed.
enum class WriteStep {
    examined,           // the name beside the PDF examined, its folder not yet opened
    checked,            // the folder is open and the target examined
    temporary_written,  // the new bytes are synced in the temporary file
    bytes_kept,         // an in-place write's new bytes are kept in the store
    part_written,       // an in-place write has written half of its bytes
    written,            // the file holds the new bytes
};
// Called at each step; the program sets none.
void set_write_step_hook(std::function<void(WriteStep)> hook);
void at_write_step(WriteStep step);

}  // namespace quenfel
