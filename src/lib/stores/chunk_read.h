// The ranged read behind `read_chunk`, with the caller choosing where the
// bytes go: the command answers a byte vector, the page's own process reads
// straight into memory the page's script engine allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/stat.h>

#include <base/result.h>

namespace quenfel {

inline constexpr std::uint64_t kMaxChunkBytes = 67108864;  // 64 MiB per read

// A read that names the version of the file it expects fails with this text
// and ErrorCode::file_changed when the file at the path is another one now
// (replaced, rewritten in place, truncated): a document read in ranges must
// never get bytes of two files.
inline constexpr const char* kFileChangedText = "文件已在磁盘上更改";

// The file's identity and state as one text: device, inode, size and
// modification time. Any of them changing means the bytes read before may not
// belong with the bytes read now.
std::string file_version(const struct stat& st);

// Reads at most `length` bytes from `offset`, never more than
// kMaxChunkBytes, into the buffer `buffer_for` hands out for the exact count
// (it is called once, also for zero bytes at or past the end). Answers the
// count, or the command's error text. A non-empty `expected_version` is
// checked against the opened file before anything is read and again once the
// bytes are in (kFileChangedText either time).
Result<std::size_t> read_chunk_into(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                    const std::function<std::uint8_t*(std::size_t)>& buffer_for,
                                    const std::string& expected_version = "");

}  // namespace quenfel
