#include "stores/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "stores/os_error.h"

namespace quenfel {

std::string not_regular_file_text(const std::string& path) { return path + " is not a regular file"; }

Result<struct stat> regular_file_status(const std::string& path) {
    if (has_nul(path)) return fail(std::string(kNulInPathText));
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(entry.st_mode)) return fail(ErrorCode::not_a_file, not_regular_file_text(path));
    return entry;
}

Result<ReadableFile> open_for_reading(const std::string& path) {
    if (Result<struct stat> entry = regular_file_status(path); !entry) return entry.failure();

    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return fail(system_error_text(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(opened.st_mode)) return fail(ErrorCode::not_a_file, not_regular_file_text(path));
    return ReadableFile{std::move(fd), static_cast<std::uint64_t>(opened.st_size), opened};
}

Result<std::string> read_whole_file(const std::string& path) {
    Result<ReadableFile> file = open_for_reading(path);
    if (!file) return file.failure();
    const Failure too_large = fail(ErrorCode::too_large, path + " is larger than " + std::string(kMaxWholeFileText));
    if (file.value().size > kMaxWholeFileBytes) return too_large;

    std::string content;
    content.reserve(static_cast<std::size_t>(file.value().size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.value().fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        // The size seen at the open is no promise: a file still being
        // written, or one whose size the kernel reports as 0, reads on.
        if (content.size() + static_cast<std::size_t>(n) > kMaxWholeFileBytes) return too_large;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace quenfel
