#include "stores/chunk_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "stores/os_error.h"
#include "stores/readable_file.h"

namespace quenfel {

std::string file_version(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

Result<std::size_t> read_chunk_into(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                    const std::function<std::uint8_t*(std::size_t)>& buffer_for,
                                    const std::string& expected_version) {
    Result<ReadableFile> file = open_for_reading(path);
    if (!file) return fail(ErrorCode::open_failed, "打开失败: " + file.error());
    const int fd = file.value().fd.get();
    // Checked on the descriptor the bytes come from, so a replacement between
    // the check and the read cannot slip through.
    if (!expected_version.empty() && file_version(file.value().status) != expected_version) {
        return fail(ErrorCode::file_changed, kFileChangedText);
    }
    const std::uint64_t size = file.value().size;
    const std::uint64_t n = offset >= size ? 0 : std::min({size - offset, length, kMaxChunkBytes});
    std::uint8_t* buffer = buffer_for(static_cast<std::size_t>(n));
    if (n == 0) return std::size_t{0};

    std::size_t filled = 0;
    while (filled < n) {
        const ssize_t got = ::pread(fd, buffer + filled, n - filled, static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorCode::read_failed, "读取失败: " + system_error_text(errno));
        }
        if (got == 0) return fail(ErrorCode::read_failed, "读取失败: failed to fill whole buffer");
        filled += static_cast<std::size_t>(got);
    }
    // A file rewritten in place while the bytes were being read leaves them
    // part old, part new: looked at again once they are in, the file must
    // still be the one named.
    if (!expected_version.empty()) {
        struct stat after {};
        if (::fstat(fd, &after) != 0) return fail(ErrorCode::read_failed, "读取失败: " + system_error_text(errno));
        if (file_version(after) != expected_version) return fail(ErrorCode::file_changed, kFileChangedText);
    }
    return filled;
}

}  // namespace quenfel
