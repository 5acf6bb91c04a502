#include "stores/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>

#include <base/nul_in_path.h>

#include "stores/file_descriptor.h"
#include "stores/in_place_write.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/readable_file.h"
#include "stores/utf8.h"

namespace quenfel {
namespace {

Failure os_failure(int errnum) { return fail(system_error_text(errnum)); }

Status write_all(int fd, std::string_view bytes) {
    // A single write() takes at most INT_MAX bytes.
    constexpr std::size_t kMaxWrite = INT_MAX;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxWrite));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

// The kernel follows a link in a sticky, world-writable folder (such as
// /tmp) only for the link's owner or the folder's owner
// (fs.protected_symlinks), so that a link planted there by another user
// cannot turn a write towards that user's choice of file. Links followed by
// hand obey the same rule, whether or not the kernel enforces it here.
bool may_follow_link(const std::string& link, const struct stat& link_status) {
    struct stat folder {};
    if (::stat(parent_folder(link).c_str(), &folder) != 0) return false;
    const bool sticky_world_writable = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!sticky_world_writable) return true;
    return link_status.st_uid == ::geteuid() || link_status.st_uid == folder.st_uid;
}

// Unique across processes and calls: a forked child shares its parent's
// random state, so the process id and a counter go into the name too.
std::string temporary_name_beside(const std::string& target) {
    static std::atomic<std::uint64_t> counter{0};
    std::random_device entropy;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%llu-%08x.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)), entropy());
    std::string folder = parent_folder(target);
    std::string name(path_file_name(target).value_or("file"));
    return (folder == "/" ? "/" : folder + "/") + "." + name + suffix;
}

// O_EXCL so that an unrelated file is never taken over; 0o666 so the umask
// applies to a new file exactly as to one created in place.
int create_temporary_beside(const std::string& target, std::string& temp_path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_path = temporary_name_beside(target);
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The folder refuses new entries (or the longer temporary name), while the
// file itself may still be writable.
bool folder_refuses_temporary(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG;
}

void sync_folder(const std::string& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Result<std::string> final_link_target(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        if (!may_follow_link(current, st)) return os_failure(EACCES);
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return current;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target[0] == '/') {
            current = target;
        } else {
            std::string folder = parent_folder(current);
            current = (folder == "/" ? "/" : folder + "/") + target;
        }
    }
    return current;
}

std::string dangling_link_text(const std::string& path) { return path + " is a link to a file that does not exist"; }

Result<std::string> read_text_file(const std::string& path) {
    Result<std::string> bytes = read_whole_text_file(path);
    if (!bytes) return bytes;
    if (!is_valid_utf8(bytes.value())) return fail(std::string(kNotUtf8Text));
    return bytes;
}

Status create_dir_all(const std::string& path) {
    if (has_nul(path)) return fail(std::string(kNulInPathText));
    if (path.empty()) return ok_status();
    if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
    int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
    if (err != ENOENT) return os_failure(err);
    std::string parent = parent_folder(path);
    if (parent != path && parent != "." && parent != "/") {
        Status made = create_dir_all(parent);
        if (!made) return made;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
    err = errno;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
    return os_failure(err);
}

Status replace_file_contents(const std::string& path, std::string_view bytes, const std::string& keep_folder) {
    if (has_nul(path)) return fail(std::string(kNulInPathText));
    Result<std::string> followed = final_link_target(path);
    if (!followed) return fail(followed.error());
    // No file is created through a link: where a dangling link leads is
    // the choice of whoever planted it.
    struct stat target {};
    if (followed.value() != path && ::lstat(followed.value().c_str(), &target) != 0 && errno == ENOENT) {
        return fail(dangling_link_text(path));
    }
    return replace_resolved_file_contents(followed.value(), bytes, keep_folder);
}

Status replace_resolved_file_contents(const std::string& target, std::string_view bytes,
                                      const std::string& keep_folder) {
    if (has_nul(target)) return fail(std::string(kNulInPathText));
    // As opening "" in place would; the temporary would land in the working folder.
    if (target.empty()) return os_failure(ENOENT);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // Anything but "not there yet" (a link loop, an unsearchable folder, a
    // file where a folder should be) fails as an in-place write would.
    if (!exists && errno != ENOENT) return os_failure(errno);
    if (exists && S_ISDIR(existing.st_mode)) return os_failure(EISDIR);
    // A pipe, a device or a socket is not a file to be replaced: renaming
    // over it would take away a node other programs use (as root even
    // /dev/null), and writing into it is not saving.
    if (exists && !S_ISREG(existing.st_mode)) return fail(not_regular_file_text(target));
    // A file its owner made read-only stays as it is, as an in-place write
    // would have refused it; the folder's permissions do not override that.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_failure(errno);

    std::string temp_path;
    FileDescriptor temp(create_temporary_beside(target, temp_path));
    if (!temp.valid()) {
        int err = errno;
        if (folder_refuses_temporary(err)) return write_in_place(target, bytes, keep_folder);
        return os_failure(err);
    }

    auto discard = [&](Failure failure) -> Status {
        ::close(temp.release());
        ::unlink(temp_path.c_str());
        return failure;
    };
    if (exists) {
        ::fchmod(temp.get(), existing.st_mode & 07777);
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            // Best effort: only a privileged process may hand a file to its
            // previous owner; the content matters more than the owner.
            [[maybe_unused]] int ignored = ::fchown(temp.get(), existing.st_uid, existing.st_gid);
        }
    }
    if (Status written = write_all(temp.get(), bytes); !written) return discard(fail(written.error()));
    if (::fsync(temp.get()) != 0) return discard(os_failure(errno));
    if (::close(temp.release()) != 0) {
        int err = errno;
        ::unlink(temp_path.c_str());
        return os_failure(err);
    }
    if (::rename(temp_path.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_path.c_str());
        // A sticky folder may let us create files but not replace another
        // user's file that we may still write to.
        if (exists && (err == EPERM || err == EACCES)) return write_in_place(target, bytes, keep_folder);
        return os_failure(err);
    }
    sync_folder(parent_folder(target));
    return ok_status();
}

Result<std::string> move_to_free_name(const std::string& from, const std::string& name) {
    constexpr int kFreeNames = 100;
    for (int n = 1; n <= kFreeNames; ++n) {
        const std::string candidate = n == 1 ? name : name + "-" + std::to_string(n);
        const int error = rename_without_replacing(from, candidate);
        if (error == 0) return candidate;
        if (error != EEXIST && error != ENOTEMPTY) return os_failure(error);
    }
    return fail(ErrorCode::no_free_name, "no free name for " + name);
}

Result<std::string> copy_to_free_name(std::string_view bytes, const std::string& name) {
    // Whole or not at all: the copy is made under a temporary name and
    // only then given a free one.
    std::string temp_path;
    FileDescriptor temp(create_temporary_beside(name, temp_path));
    if (!temp.valid()) return os_failure(errno);
    auto discard = [&](Failure failure) -> Result<std::string> {
        ::close(temp.release());
        ::unlink(temp_path.c_str());
        return failure;
    };
    if (Status written = write_all(temp.get(), bytes); !written) return discard(written.failure());
    if (::fsync(temp.get()) != 0) return discard(os_failure(errno));
    Result<std::string> kept = move_to_free_name(temp_path, name);
    if (!kept) return discard(kept.failure());
    sync_folder(parent_folder(name));
    return kept;
}

int rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: test, then move.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace quenfel
