// The ranged read behind `read_chunk`, with the caller choosing where the
// bytes go: the command answers a byte vector, the page's own process reads
// straight into memory the page's script engine allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "stores/result.h"

namespace quenfel {

inline constexpr std::uint64_t kMaxChunkBytes = 67108864;  // 64 MiB per read

// Reads at most `length` bytes from `offset`, never more than
// kMaxChunkBytes, into the buffer `buffer_for` hands out for the exact count
// (it is called once, also for zero bytes at or past the end). Answers the
// count, or the command's error text.
Result<std::size_t> read_chunk_into(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                    const std::function<std::uint8_t*(std::size_t)>& buffer_for);

}  // namespace quenfel
