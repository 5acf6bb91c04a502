/*
 * Opens the file, clamps the requested range to the file's size and to kMaxChunkBytes, asks the
 * caller for a buffer of exactly that size, then fills it with positioned reads. Open and read
 * failures are given the command's Chinese prefixes.
 */
#include "commands/chunk_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "stores/os_error.h"
#include "stores/readable_file.h"

namespace quenfel {

Result<std::size_t> read_chunk_into(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                    const std::function<std::uint8_t*(std::size_t)>& buffer_for) {
    Result<ReadableFile> file = open_for_reading(path);
    if (!file) return fail("打开失败: " + file.error());
    const int fd = file.value().fd.get();
    const std::uint64_t size = file.value().size;
    // With a 100-byte file, offset 90 and length 50 give n = 10, and any offset of 100 or more
    // gives 0.
    const std::uint64_t n = offset >= size ? 0 : std::min({size - offset, length, kMaxChunkBytes});
    // The buffer is requested before the zero check, so the caller is asked exactly once, even
    // when there is nothing to read.
    std::uint8_t* buffer = buffer_for(static_cast<std::size_t>(n));
    if (n == 0) return std::size_t{0};

    std::size_t filled = 0;
    while (filled < n) {
        // pread takes its own offset and leaves the descriptor's position alone. Short reads loop
        // until the count is filled, and EINTR retries.
        const ssize_t got = ::pread(fd, buffer + filled, n - filled, static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("读取失败: " + system_error_text(errno));
        }
        // Zero bytes before n are filled means the file ended earlier than the size read at open.
        if (got == 0) return fail("读取失败: failed to fill whole buffer");
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

}  // namespace quenfel
