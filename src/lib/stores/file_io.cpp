#include "stores/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include <base/nul_in_path.h>

#include "stores/file_descriptor.h"
#include "stores/open_folder.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/readable_file.h"
#include "stores/utf8.h"

namespace quenfel {
namespace {

Failure os_failure(int errnum) { return fail(system_error_text(errnum)); }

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
    // The folder is resolved once: every later step happens in it.
    Result<OpenFolder> folder = open_folder(parent_folder(target));
    if (!folder) return folder.failure();
    return replace_in_folder(folder.value(), entry_name(target), bytes, keep_folder);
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
    Result<OpenFolder> folder = open_folder(parent_folder(name));
    if (!folder) return folder.failure();
    const int dir = folder.value().fd.get();
    const std::string temp_name = temporary_name_for(entry_name(name));
    FileDescriptor temp(::openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temp.valid()) return os_failure(errno);
    auto discard = [&](Failure failure) -> Result<std::string> {
        ::close(temp.release());
        ::unlinkat(dir, temp_name.c_str(), 0);
        return failure;
    };
    if (Status written = write_whole(temp.get(), bytes); !written) return discard(written.failure());
    if (::fsync(temp.get()) != 0) return discard(os_failure(errno));
    const std::string folder_path = parent_folder(name);
    Result<std::string> kept = move_to_free_name((folder_path == "/" ? "/" : folder_path + "/") + temp_name, name);
    if (!kept) return discard(kept.failure());
    sync_open_folder(folder.value());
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
