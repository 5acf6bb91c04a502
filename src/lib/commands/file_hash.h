// Whole-file fingerprints for finding a reading position again after a file
// was moved or renamed.
#pragma once

#include <cstddef>
#include <string>

#include <shell/shell.h>

#include <base/result.h>

namespace quenfel {

inline constexpr std::size_t kHashBufferBytes = 4194304;  // 4 MiB, one per request

// XXH3-64 (seed 0) of the file's bytes, read front to back in pieces, as 16
// lowercase hex digits. Blocks for as long as the file takes to read.
Result<std::string> hash_file_blocking(const std::string& path);

// The file_hash command: runs on the shell's pool for blocking work and
// answers the request from there.
void start_file_hash(shell::InvokeRequest request);

}  // namespace quenfel
