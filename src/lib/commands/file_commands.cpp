/*
 * Implements the file commands on top of the stores helpers: metadata from a regular-file status,
 * ranged reads into a byte vector, whole-content replacement, and path canonicalisation. Each
 * function turns a lower-level failure into a Result carrying an ErrorCode and a message for the
 * page. The version that file_meta records is what a later read_chunk call can pass back as
 * expected_version.
 */
#include "commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <base/nul_in_path.h>

#include "stores/file_descriptor.h"
#include "stores/chunk_read.h"
#include "stores/file_io.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/readable_file.h"

namespace quenfel {
nlohmann::ordered_json to_json(const FileMeta& meta) {
    return nlohmann::ordered_json{{"path", meta.path}, {"name", meta.name}, {"size", meta.size}, {"version", meta.version}};
}

Result<FileMeta> file_meta(const std::string& path) {
    Result<struct stat> st = regular_file_status(path);
    if (!st && st.code() == ErrorCode::not_a_file) {
        // Named, or among several documents opened at once the message would
        // not say which one is a folder or a pipe.
        return fail(ErrorCode::not_a_file, "不是一个文件: " + path);
    }
    // Any other status failure is reported as stat_failed and carries the lower layer's text
    // rather than the path.
    if (!st) return fail(ErrorCode::stat_failed, "无法读取文件: " + st.error());
    // When path_file_name yields nothing, the name is left empty. The size is st_size widened to
    // an unsigned 64-bit value.
    return FileMeta{path, std::string(path_file_name(path).value_or("")),
                    static_cast<std::uint64_t>(st.value().st_size), file_version(st.value()), identity_of(st.value())};
}

Result<shell::Bytes> read_chunk(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                const std::string& expected_version) {
    shell::Bytes bytes;
    // The callback sizes `bytes` to the count it is given and returns that storage as the place to
    // read into, so the returned vector is the buffer that was filled.
    auto read = read_chunk_into(path, offset, length, [&bytes](std::size_t n) {
        bytes.resize(n);
        return bytes.data();
    }, expected_version);
    // On failure the partly sized buffer is dropped and only the failure is passed on.
    if (!read) return read.failure();
    return bytes;
}

Status save_bytes(const std::string& path, const shell::Bytes& bytes, const std::string& keep_folder) {
    // The bytes are viewed as characters without copying. Any failure becomes save_failed, with
    // the lower text after the prefix.
    Status written = replace_file_contents(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), keep_folder);
    if (!written) return fail(ErrorCode::save_failed, "保存失败: " + written.error());
    return ok_status();
}

Result<std::string> canonical_path(const std::string& path) {
    // An embedded NUL would cut the C string short and resolve a different path, so such paths are
    // refused before realpath.
    if (has_nul(path)) return fail(std::string(kNulInPathText));
    // realpath with a null buffer allocates the result with malloc, so a unique_ptr owns it and
    // frees it on every return path.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // realpath's errno, for example ENOENT when the entry does not exist, becomes the message.
    if (!resolved) return fail(system_error_text(errno));
    return std::string(resolved.get());
}

}  // namespace quenfel
