#include "stores/in_place_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "stores/file_descriptor.h"
#include "stores/file_io.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/readable_file.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

constexpr std::string_view kInterruptedReason = "a save of this file did not finish; this is the text from before it";
constexpr std::string_view kUnfinishedReason =
    "a save of this file did not finish and the file is no longer there; these are the bytes it was saving";
constexpr std::string_view kUnfinishedSuffix = ".unfinished";
// The record's first line; then the target path's length in bytes and the
// path, its device and inode, and the bytes.
constexpr std::string_view kRecordMagic = "quenfel unfinished write 1\n";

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

// The whole file from its start, with no bound: a saved copy of a PDF may
// be larger than any text file read whole.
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

std::string joined(const std::string& folder, const std::string& name) {
    return (folder.empty() || folder.ends_with('/') ? folder : folder + "/") + name;
}

// Which file the open descriptor is: device, inode and, where the file
// system keeps it, the time the file was made, since a deleted file's inode
// number is soon given to a new file.
std::string identity_text(int fd, const struct stat& st) {
    const FileIdentity id = identity_of(st);
    std::string text = std::to_string(id.device) + ":" + std::to_string(id.inode);
    struct statx born {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0 && (born.stx_mask & STATX_BTIME)) {
        text += ":" + std::to_string(born.stx_btime.tv_sec) + "." + std::to_string(born.stx_btime.tv_nsec);
    }
    return text;
}

struct UnfinishedWrite {
    std::string target;
    std::string identity;
    std::string bytes;
};

std::string record_text(const std::string& target, const std::string& identity, std::string_view bytes) {
    std::string record(kRecordMagic);
    record += std::to_string(target.size()) + "\n" + target + "\n" + identity + "\n";
    record += bytes;
    return record;
}

// Nothing for a record torn or of another kind: it was never renamed into
// place whole, so no byte of its file had changed.
std::optional<UnfinishedWrite> parse_record(std::string text) {
    if (!text.starts_with(kRecordMagic)) return std::nullopt;
    std::size_t at = kRecordMagic.size();
    const std::size_t length_end = text.find('\n', at);
    if (length_end == std::string::npos || length_end == at || length_end - at > 9) return std::nullopt;
    const std::string length_text = text.substr(at, length_end - at);
    if (!std::all_of(length_text.begin(), length_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::size_t length = std::stoul(length_text);
    at = length_end + 1;
    if (text.size() < at + length + 1 || text[at + length] != '\n') return std::nullopt;
    UnfinishedWrite write{text.substr(at, length), "", ""};
    at += length + 1;
    const std::size_t identity_end = text.find('\n', at);
    if (identity_end == std::string::npos) return std::nullopt;
    write.identity = text.substr(at, identity_end - at);
    write.bytes = text.substr(identity_end + 1);
    return write;
}

// The new bytes on disk, whole, before any byte of the file changes: written
// under a temporary name and renamed to the record's own only once synced,
// so a record found later is never a torn one. A record already there is a
// write that never finished and was not finished since; this one, with the
// whole newer text, takes its place.
Status keep_new_bytes(const std::string& keep_folder, const std::string& target, const std::string& identity,
                      std::string_view bytes) {
    if (Status made = create_dir_all(keep_folder); !made) return made;
    Result<OpenFolder> store = open_folder(keep_folder);
    if (!store) return store.failure();
    const std::string record_name = entry_name(unfinished_write_path(keep_folder, target));
    const std::string scratch = temporary_name_for(record_name);
    const int dir = store.value().fd.get();
    FileDescriptor fd(::openat(dir, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return os_failure(errno);
    Status written = write_whole(fd.get(), record_text(target, identity, bytes));
    if (written && ::fsync(fd.get()) != 0) written = os_failure(errno);
    if (written && ::renameat(dir, scratch.c_str(), dir, record_name.c_str()) != 0) written = os_failure(errno);
    if (!written) {
        ::unlinkat(dir, scratch.c_str(), 0);
        return written;
    }
    if (::fsync(dir) != 0) {
        int err = errno;
        ::unlinkat(dir, record_name.c_str(), 0);
        return os_failure(err);
    }
    return ok_status();
}

void drop_record(const std::string& keep_folder, const std::string& target) {
    ::unlink(unfinished_write_path(keep_folder, target).c_str());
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

// In two halves, so that a test can stop the writer with the file mixed.
Status write_over(int fd, std::string_view bytes) {
    const std::size_t half = bytes.size() / 2;
    if (Status written = pwrite_all(fd, bytes.substr(0, half), 0); !written) return written;
    at_write_step(WriteStep::part_written);
    if (Status written = pwrite_all(fd, bytes.substr(half), static_cast<off_t>(half)); !written) return written;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return os_failure(errno);
    if (::fsync(fd) != 0) return os_failure(errno);
    return ok_status();
}

// The file the record names, opened as the write opened it: no link
// followed at its name, no waiting on a pipe.
FileDescriptor open_in_place(int folder_fd, const std::string& name, int flags) {
    return FileDescriptor(
        ::openat(folder_fd, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | flags, 0666));
}

Result<std::string> read_record(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(path));
    return read_from_start(fd.get());
}

enum class Finished {
    done,       // the file holds the record's bytes
    not_now,    // it is the file, or may be, but it cannot be written now: the record stays
    file_gone,  // no such file, or another file has its name now
};

Finished finish_in_file(const std::string& target, const UnfinishedWrite& record) {
    Result<OpenFolder> folder = open_folder(parent_folder(target));
    if (!folder) return errno == ENOENT || errno == ENOTDIR ? Finished::file_gone : Finished::not_now;
    FileDescriptor fd = open_in_place(folder.value().fd.get(), entry_name(target), 0);
    if (!fd.valid()) return errno == ENOENT || errno == ELOOP ? Finished::file_gone : Finished::not_now;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Finished::not_now;
    if (!S_ISREG(st.st_mode) || identity_text(fd.get(), st) != record.identity) return Finished::file_gone;
    return write_over(fd.get(), record.bytes) ? Finished::done : Finished::not_now;
}

}  // namespace

std::string unfinished_writes_folder(const std::string& app_data_dir) { return app_data_dir + "/annotations"; }

std::string unfinished_write_path(const std::string& keep_folder, const std::string& target) {
    return keep_folder + "/" + xxh3_hex(target) + std::string(kUnfinishedSuffix);
}

std::string in_place_copy_path(const std::string& keep_folder, const std::string& target) {
    return keep_folder + "/" + xxh3_hex(target) + ".saving";
}

// The open neither follows a link that appeared meanwhile, nor waits on a
// named pipe (O_NONBLOCK), nor cuts anything: the file is changed only once
// it is known to be a regular file with one name.
Status write_in_place_at(const OpenFolder& folder, const std::string& name, std::string_view bytes,
                         const std::string& keep_folder) {
    const std::string target = joined(folder.path, name);
    FileDescriptor fd = open_in_place(folder.fd.get(), name, O_CREAT);
    if (!fd.valid()) return os_failure(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode)) return fail(not_regular_file_text(target));
    if (st.st_nlink > 1) return fail(target + " has more than one name; it is not written in place");

    Result<std::string> old_text = read_from_start(fd.get());
    if (!old_text) return fail(old_text.error());
    const std::string& old = old_text.value();
    if (old == bytes) return ok_status();
    const bool keeping = !keep_folder.empty();
    if (Status reserved = reserve_length(fd.get(), static_cast<off_t>(old.size()), static_cast<off_t>(bytes.size()));
        !reserved) {
        return reserved;
    }
    if (keeping) {
        if (Status kept = keep_new_bytes(keep_folder, target, identity_text(fd.get(), st), bytes); !kept) {
            [[maybe_unused]] int ignored = ::ftruncate(fd.get(), static_cast<off_t>(old.size()));
            return fail(target + " is not written in place: its new bytes could not be kept in " + keep_folder + " (" +
                        kept.error() + ")");
        }
        at_write_step(WriteStep::bytes_kept);
    }
    Status written = write_over(fd.get(), bytes);
    if (!written) {
        // The old bytes go back; should that fail too, the record stays and
        // the next start finishes the write from it.
        if (!write_over(fd.get(), old)) {
            if (!keeping) return fail(written.error() + "; the file is left part-written");
            return fail(written.error() + "; the save is finished from " + unfinished_write_path(keep_folder, target) +
                        " at the next start");
        }
    }
    if (keeping) drop_record(keep_folder, target);
    if (written) at_write_step(WriteStep::written);
    return written;
}

std::optional<KeptAside> finish_unfinished_write(const std::string& keep_folder, const std::string& target) {
    if (keep_folder.empty()) return std::nullopt;
    const std::string record_path = unfinished_write_path(keep_folder, target);
    Result<std::string> text = read_record(record_path);
    if (!text) return std::nullopt;
    std::optional<UnfinishedWrite> record = parse_record(std::move(text).value());
    // Not a record of this program's (or a hash shared by two paths): left alone.
    if (!record || record->target != target) return std::nullopt;

    switch (finish_in_file(target, *record)) {
        case Finished::done: drop_record(keep_folder, target); return std::nullopt;
        case Finished::not_now: return std::nullopt;
        case Finished::file_gone: break;
    }
    // The file is gone or is another one now: its bytes are kept for the user.
    Result<std::string> kept = copy_to_free_name(record->bytes, lasting_copy_name(keep_folder, target));
    if (!kept) return std::nullopt;
    drop_record(keep_folder, target);
    return KeptAside{kept.value(), std::string(kUnfinishedReason), true};
}

std::vector<KeptAside> finish_unfinished_writes(const std::string& keep_folder) {
    std::vector<std::string> targets;
    if (DIR* dir = ::opendir(keep_folder.c_str())) {
        while (const struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (!name.ends_with(kUnfinishedSuffix) || name.size() != 16 + kUnfinishedSuffix.size()) continue;
            Result<std::string> text = read_record(joined(keep_folder, name));
            if (!text) continue;
            if (std::optional<UnfinishedWrite> record = parse_record(std::move(text).value())) {
                targets.push_back(record->target);
            }
        }
        ::closedir(dir);
    }
    std::vector<KeptAside> kept;
    for (const std::string& target : targets) {
        if (std::optional<KeptAside> aside = finish_unfinished_write(keep_folder, target)) kept.push_back(*aside);
    }
    return kept;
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
            ::unlink(copy_path.c_str());
            [[maybe_unused]] Status ignored = sync_folder(keep_folder);
            return std::nullopt;
        }
    }
    Result<std::string> kept = move_to_free_name(copy_path, lasting_copy_name(keep_folder, target));
    return KeptAside{kept ? kept.value() : copy_path, std::string(kInterruptedReason), true};
}

}  // namespace quenfel
