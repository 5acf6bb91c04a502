#include "stores/open_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include <base/nul_in_path.h>

#include "stores/in_place_write.h"
#include "stores/os_error.h"
#include "stores/readable_file.h"

namespace quenfel {
namespace {

Failure os_failure(int errnum) { return fail(system_error_text(errnum)); }

constexpr std::string_view kTemporarySuffix = ".tmp";

// O_EXCL so that an unrelated file is never taken over; 0o666 so the umask
// applies to a new file exactly as to one created in place.
int create_temporary_in(const OpenFolder& folder, const std::string& name, std::string& temp_name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp_name = temporary_name_for(name);
        int fd = ::openat(folder.fd.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The folder refuses new entries (or the longer temporary name), while the
// file itself may still be writable.
bool folder_refuses_temporary(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The writing process of a temporary file named by temporary_name_for, or
// nothing for any other name.
std::optional<pid_t> temporary_writer(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTemporarySuffix)) return std::nullopt;
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
    std::string_view tag = name.substr(dot + 1);  // <pid>-<count>-<hex8>
    const std::size_t first = tag.find('-');
    const std::size_t second = tag.rfind('-');
    if (first == std::string_view::npos || first == second) return std::nullopt;
    const std::string_view pid = tag.substr(0, first);
    const std::string_view count = tag.substr(first + 1, second - first - 1);
    const std::string_view random = tag.substr(second + 1);
    if (!all_digits(pid) || pid.size() > 9 || !all_digits(count) || random.size() != 8 || !all_hex(random)) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

bool process_runs(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

std::function<void(WriteStep)>& write_step_hook() {
    static std::function<void(WriteStep)> hook;
    return hook;
}

}  // namespace

void set_write_step_hook(std::function<void(WriteStep)> hook) { write_step_hook() = std::move(hook); }

void at_write_step(WriteStep step) {
    if (write_step_hook()) write_step_hook()(step);
}

Status write_whole(int fd, std::string_view bytes) {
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

Result<OpenFolder> open_folder(const std::string& path) {
    if (has_nul(path)) return fail(std::string(kNulInPathText));
    const std::string named = path.empty() ? "." : path;
    FileDescriptor fd(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_failure(errno);
    return OpenFolder{std::move(fd), path};
}

std::optional<struct stat> entry_status(const OpenFolder& folder, const std::string& name) {
    struct stat st {};
    if (name.empty() || ::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::string entry_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name == "." || name == "..") return "";
    return name;
}

std::string temporary_name_for(std::string_view name) {
    static std::atomic<std::uint64_t> counter{0};
    // A forked child shares its parent's random state, so the process id
    // and a counter go into the name too.
    std::random_device entropy;
    char tag[64];
    std::snprintf(tag, sizeof tag, ".%ld-%llu-%08x", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)), entropy());
    return "." + std::string(name.empty() ? std::string_view("file") : name) + tag + std::string(kTemporarySuffix);
}

namespace {

// The folders cleaned in this run. A folder is known by its device and
// inode and by the name it was opened under, so that the inode of a folder
// removed since, given to a new folder elsewhere, does not pass for it.
class CleanedFolders {
public:
    using Key = std::tuple<dev_t, ino_t, std::string>;  // device, inode, name

    bool contains(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.contains(key);
    }
    void add(Key key) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A bound for a run that writes in very many folders: past it the
        // folders are cleaned again, which only costs a listing each.
        if (keys_.size() >= kMaxFolders) keys_.clear();
        keys_.insert(std::move(key));
    }

private:
    static constexpr std::size_t kMaxFolders = 4096;
    std::mutex mutex_;
    std::set<Key> keys_;
};

CleanedFolders& cleaned_folders() {
    static CleanedFolders folders;
    return folders;
}

std::optional<CleanedFolders::Key> cleaned_key(const OpenFolder& folder) {
    struct stat st {};
    if (::fstat(folder.fd.get(), &st) != 0) return std::nullopt;
    return CleanedFolders::Key{st.st_dev, st.st_ino, folder.path};
}

// Whether the folder could be listed.
bool remove_temporaries_of_ended_writes(const OpenFolder& folder) {
    const int listed = ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return false;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::optional<pid_t> writer = temporary_writer(name);
        if (!writer || process_runs(*writer)) continue;
        const std::optional<struct stat> st = entry_status(folder, name);
        // Only this user's own files: a name alone proves nothing.
        if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) continue;
        ::unlinkat(folder.fd.get(), name.c_str(), 0);
    }
    ::closedir(dir);
    return true;
}

}  // namespace

void remove_unfinished_temporaries(const OpenFolder& folder) {
    const std::optional<CleanedFolders::Key> key = cleaned_key(folder);
    if (remove_temporaries_of_ended_writes(folder) && key) cleaned_folders().add(*key);
}

void remove_unfinished_temporaries_once(const OpenFolder& folder) {
    const std::optional<CleanedFolders::Key> key = cleaned_key(folder);
    if (key && cleaned_folders().contains(*key)) return;
    // Two first writes at once may both list the folder; each only removes
    // what an ended process left.
    remove_unfinished_temporaries(folder);
}

void sync_open_folder(const OpenFolder& folder) { ::fsync(folder.fd.get()); }

Status replace_in_folder(const OpenFolder& folder, const std::string& name, std::string_view bytes,
                         const std::string& keep_folder) {
    const std::string shown = (folder.path.empty() || folder.path.ends_with('/') ? folder.path : folder.path + "/") + name;
    // As opening a folder's own name in place would.
    if (name.empty()) return os_failure(EISDIR);
    const int dir = folder.fd.get();

    struct stat existing {};
    const bool exists = ::fstatat(dir, name.c_str(), &existing, 0) == 0;
    // Anything but "not there yet" (a link loop, a file where a folder
    // should be) fails as an in-place write would.
    if (!exists && errno != ENOENT) return os_failure(errno);
    if (exists && S_ISDIR(existing.st_mode)) return os_failure(EISDIR);
    // A pipe, a device or a socket is not a file to be replaced: renaming
    // over it would take away a node other programs use (as root even
    // /dev/null), and writing into it is not saving.
    if (exists && !S_ISREG(existing.st_mode)) return fail(not_regular_file_text(shown));
    // A file its owner made read-only stays as it is, as an in-place write
    // would have refused it; the folder's permissions do not override that.
    if (exists && ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0) return os_failure(errno);

    at_write_step(WriteStep::checked);
    // Whatever an earlier, killed write left here goes before this one adds
    // its own.
    remove_unfinished_temporaries_once(folder);
    std::string temp_name;
    FileDescriptor temp(create_temporary_in(folder, name, temp_name));
    if (!temp.valid()) {
        int err = errno;
        if (folder_refuses_temporary(err)) return write_in_place_at(folder, name, bytes, keep_folder);
        return os_failure(err);
    }

    auto discard = [&](Failure failure) -> Status {
        ::close(temp.release());
        ::unlinkat(dir, temp_name.c_str(), 0);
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
    if (Status written = write_whole(temp.get(), bytes); !written) return discard(fail(written.error()));
    if (::fsync(temp.get()) != 0) return discard(os_failure(errno));
    at_write_step(WriteStep::temporary_written);
    if (::close(temp.release()) != 0) {
        int err = errno;
        ::unlinkat(dir, temp_name.c_str(), 0);
        return os_failure(err);
    }
    if (::renameat(dir, temp_name.c_str(), dir, name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dir, temp_name.c_str(), 0);
        // A sticky folder may let us create files but not replace another
        // user's file that we may still write to.
        if (exists && (err == EPERM || err == EACCES)) return write_in_place_at(folder, name, bytes, keep_folder);
        return os_failure(err);
    }
    sync_open_folder(folder);
    at_write_step(WriteStep::written);
    return ok_status();
}

}  // namespace quenfel
