#include "stores/in_place_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "stores/file_descriptor.h"
#include "stores/file_io.h"
#include "stores/os_error.h"
#include "stores/readable_file.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

constexpr std::string_view kInterruptedReason = "a save of this file did not finish; this is the text from before it";

Failure os_failure(int errnum) { return fail(system_error_text(errnum)); }

Status pwrite_all(int fd, std::string_view bytes, off_t offset) {
    // A single write() takes at most INT_MAX bytes.
    constexpr std::size_t kMaxWrite = INT_MAX;
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), std::min(bytes.size(), kMaxWrite), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return ok_status();
}

Result<std::string> read_from_start(int fd) {
    std::string content;
    char buffer[65536];
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

Status sync_folder(const std::string& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_failure(errno);
    if (::fsync(fd.get()) != 0) return os_failure(errno);
    return ok_status();
}

std::string lasting_copy_name(const std::string& keep_folder, const std::string& target) {
    return keep_folder + "/" + xxh3_hex(target) + ".interrupted";
}

// The old text on disk before any byte of the file changes. It is written
// under a scratch name and moved to its own only once whole, so a copy found
// later is never a torn one. A copy already there is a write that never
// finished and whose file was not read since: it is kept under its lasting
// name, not written over.
Status keep_old_text(const std::string& keep_folder, const std::string& target, std::string_view old_text) {
    if (Status made = create_dir_all(keep_folder); !made) return made;
    const std::string copy_path = in_place_copy_path(keep_folder, target);
    const std::string scratch_path = copy_path + "-new";
    FileDescriptor scratch(::open(scratch_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!scratch.valid()) return os_failure(errno);
    Status written = pwrite_all(scratch.get(), old_text, 0);
    if (written && ::fsync(scratch.get()) != 0) written = os_failure(errno);
    if (!written) {
        ::unlink(scratch_path.c_str());
        return written;
    }
    int error = rename_without_replacing(scratch_path, copy_path);
    if (error == EEXIST) {
        Result<std::string> kept = move_to_free_name(copy_path, lasting_copy_name(keep_folder, target));
        error = kept ? rename_without_replacing(scratch_path, copy_path) : EEXIST;
    }
    if (error != 0) {
        ::unlink(scratch_path.c_str());
        return os_failure(error);
    }
    if (Status synced = sync_folder(keep_folder); !synced) {
        ::unlink(copy_path.c_str());
        return synced;
    }
    return ok_status();
}

void drop_old_text(const std::string& keep_folder, const std::string& target) {
    ::unlink(in_place_copy_path(keep_folder, target).c_str());
    [[maybe_unused]] Status ignored = sync_folder(keep_folder);
}

// Room for `length` bytes before the first old byte changes. Reserved
// without moving the file's end, so a refusal leaves it exactly as it was.
// Where the file system cannot reserve, the new end is written as zeros
// instead, and taken back when that fails.
Status reserve_length(int fd, off_t old_length, off_t length) {
    if (length <= old_length) return ok_status();
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return ok_status();
    if (errno != EOPNOTSUPP && errno != ENOSYS) return os_failure(errno);
    Status extended = pwrite_all(fd, std::string(static_cast<std::size_t>(length - old_length), '\0'), old_length);
    if (extended && ::fsync(fd) != 0) extended = os_failure(errno);
    if (!extended) [[maybe_unused]] int ignored = ::ftruncate(fd, old_length);
    return extended;
}

Status write_over(int fd, std::string_view bytes) {
    if (Status written = pwrite_all(fd, bytes, 0); !written) return written;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return os_failure(errno);
    if (::fsync(fd) != 0) return os_failure(errno);
    return ok_status();
}

}  // namespace

std::string in_place_copy_path(const std::string& keep_folder, const std::string& target) {
    return keep_folder + "/" + xxh3_hex(target) + ".saving";
}

// The open neither follows a link that appeared meanwhile, nor waits on a
// named pipe (O_NONBLOCK), nor cuts anything: the file is changed only once
// it is known to be a regular file with one name.
Status write_in_place(const std::string& target, std::string_view bytes, const std::string& keep_folder) {
    FileDescriptor fd(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd.valid()) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(target));
    if (st.st_nlink > 1) return fail(target + " has more than one name; it is not written in place");

    Result<std::string> old_text = read_from_start(fd.get());
    if (!old_text) return fail(old_text.error());
    const std::string& old = old_text.value();
    if (old == bytes) return ok_status();
    const bool keeping = !keep_folder.empty() && !old.empty();
    if (keeping) {
        if (Status kept = keep_old_text(keep_folder, target, old); !kept) {
            return fail(target + " is not written in place: its old text could not be kept in " + keep_folder + " (" +
                        kept.error() + ")");
        }
    }
    if (Status reserved = reserve_length(fd.get(), static_cast<off_t>(old.size()), static_cast<off_t>(bytes.size()));
        !reserved) {
        if (keeping) drop_old_text(keep_folder, target);
        return reserved;
    }
    Status written = write_over(fd.get(), bytes);
    if (!written) {
        // The old bytes go back; should that fail too, the copy stays where
        // the next read finds it.
        if (!write_over(fd.get(), old)) {
            if (!keeping) return fail(written.error() + "; the file is left part-written");
            return fail(written.error() + "; its old text is kept at " + in_place_copy_path(keep_folder, target));
        }
    }
    if (keeping) drop_old_text(keep_folder, target);
    return written;
}

std::optional<KeptAside> keep_interrupted_copy(const std::string& keep_folder, const std::string& target) {
    if (keep_folder.empty()) return std::nullopt;
    const std::string copy_path = in_place_copy_path(keep_folder, target);
    struct stat st {};
    if (::lstat(copy_path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) {
        Result<std::string> copy = read_whole_file(copy_path);
        Result<std::string> current = read_whole_file(target);
        if (copy && current && copy.value() == current.value()) {
            drop_old_text(keep_folder, target);
            return std::nullopt;
        }
    }
    Result<std::string> kept = move_to_free_name(copy_path, lasting_copy_name(keep_folder, target));
    return KeptAside{kept ? kept.value() : copy_path, std::string(kInterruptedReason), true};
}

}  // namespace quenfel
