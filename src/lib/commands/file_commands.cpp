#include "commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "stores/file_descriptor.h"
#include "stores/file_io.h"
#include "stores/os_error.h"
#include "stores/path_names.h"

namespace quenfel {
nlohmann::ordered_json to_json(const FileMeta& meta) {
    return nlohmann::ordered_json{{"path", meta.path}, {"name", meta.name}, {"size", meta.size}};
}

Result<FileMeta> file_meta(const std::string& path) {
    const std::string label = "无法读取文件: ";
    if (has_nul(path)) return fail(label + std::string(kNulInPathText));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(label + system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("不是一个文件");
    return FileMeta{path, std::string(path_file_name(path).value_or("")), static_cast<std::uint64_t>(st.st_size)};
}

Result<shell::Bytes> read_chunk(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    if (has_nul(path)) return fail("打开失败: " + std::string(kNulInPathText));
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail("打开失败: " + system_error_text(errno));
    const int fd = file.get();

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(system_error_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (offset >= size) return shell::Bytes{};
    const std::uint64_t n = std::min({size - offset, length, kMaxChunkBytes});
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(system_error_text(errno));

    shell::Bytes bytes(static_cast<std::size_t>(n));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("读取失败: " + system_error_text(errno));
        }
        if (got == 0) return fail("读取失败: failed to fill whole buffer");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

Status save_bytes(const std::string& path, const shell::Bytes& bytes) {
    Status written = replace_file_contents(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return fail("保存失败: " + written.error());
    return ok_status();
}

Result<std::string> canonical_path(const std::string& path) {
    if (has_nul(path)) return fail(std::string(kNulInPathText));
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return fail(system_error_text(errno));
    return std::string(resolved.get());
}

}  // namespace quenfel
