/*
 * Opens and reads regular files. regular_file_status checks the entry by path. open_for_reading
 * opens the entry without blocking and checks the descriptor again. read_whole reads that
 * descriptor in 64 KiB chunks under kMaxWholeFileBytes, and for text files refuses holes and NUL
 * bytes.
 */
#include "stores/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <base/nul_in_path.h>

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
    // The size and status returned are the descriptor's own, not those from the earlier path
    // check.
    if (!S_ISREG(opened.st_mode)) return fail(ErrorCode::not_a_file, not_regular_file_text(path));
    return ReadableFile{std::move(fd), static_cast<std::uint64_t>(opened.st_size), opened};
}

namespace {

// A hole in a sparse file reads as NUL bytes: a file of a few bytes on disk
// can claim tens of MiB of them, and is told apart without reading them.
bool has_hole_before_end(int fd, std::uint64_t size) {
    // SEEK_HOLE gives the first hole, or the end of file when there is none; a failure (-1) counts
    // as no hole. Example: a 40 MiB file with a hole at 4096 is found. The offset is then rewound
    // to 0 for the reads that follow.
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    const bool found = hole >= 0 && static_cast<std::uint64_t>(hole) < size;
    ::lseek(fd, 0, SEEK_SET);
    return found;
}

enum class NulBytes { allowed, refused };

Result<std::string> read_whole(const std::string& path, NulBytes nul_bytes) {
    Result<ReadableFile> file = open_for_reading(path);
    if (!file) return file.failure();
    // The same failure is returned both for the size seen at the open and for growth past the
    // bound while reading.
    const Failure too_large = fail(ErrorCode::too_large, path + " is larger than " + std::string(kMaxWholeFileText));
    if (file.value().size > kMaxWholeFileBytes) return too_large;
    const int fd = file.value().fd.get();
    const bool refuse_nul = nul_bytes == NulBytes::refused;
    if (refuse_nul && has_hole_before_end(fd, file.value().size)) return fail(not_text_file_text(path));

    std::string content;
    // Reserving the reported size avoids regrowth; a reported size of 0 reserves nothing, yet the
    // loop still reads on.
    content.reserve(static_cast<std::size_t>(file.value().size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        // The size seen at the open is no promise: a file still being
        // written, or one whose size the kernel reports as 0, reads on.
        if (content.size() + static_cast<std::size_t>(n) > kMaxWholeFileBytes) return too_large;
        // Only the chunk just read is searched, so a NUL is caught before it is appended.
        if (refuse_nul && std::memchr(buffer, '\0', static_cast<std::size_t>(n))) return fail(not_text_file_text(path));
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace

std::string not_text_file_text(const std::string& path) { return path + " is not a text file"; }

Result<std::string> read_whole_file(const std::string& path) { return read_whole(path, NulBytes::allowed); }

Result<std::string> read_whole_text_file(const std::string& path) { return read_whole(path, NulBytes::refused); }

}  // namespace quenfel
