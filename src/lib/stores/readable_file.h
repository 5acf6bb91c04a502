// The one way a file is opened for reading. A path taken from the page or
// found beside a PDF may name a named pipe, a device or a socket: opening a
// pipe for reading waits for a writer, a terminal may become the process's
// controlling terminal, and /dev/zero never ends. So the entry is checked to
// be a regular file before it is opened, opened so that the open itself
// cannot wait (O_NONBLOCK, O_NOCTTY) nor leak into a child (O_CLOEXEC), and
// checked again on the open descriptor, since the entry may have been
// swapped between the two looks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "stores/file_descriptor.h"
#include <base/result.h>

namespace quenfel {

// The most a file read whole into memory may hold: sidecars, the state file
// and the fallback store's index. A sidecar of a few tens of MiB still
// reads; anything larger is refused before a byte is read.
inline constexpr std::uint64_t kMaxWholeFileBytes = 67108864;  // 64 MiB
inline constexpr std::string_view kMaxWholeFileText = "64 MiB";

struct ReadableFile {
    FileDescriptor fd;
    std::uint64_t size = 0;  // as the open descriptor saw it
    struct stat status {};   // the open descriptor's own, for telling versions apart
};

// "{path} is not a regular file".
std::string not_regular_file_text(const std::string& path);

// The entry's status (links followed) when it is a regular file; otherwise
// the system's error text ("No such file or directory (os error 2)", ...),
// or not_regular_file_text with the code ErrorCode::not_a_file. The first
// look open_for_reading takes, for a caller that needs only the status.
Result<struct stat> regular_file_status(const std::string& path);

// A regular file opened read-only, or regular_file_status's failure (or the
// system's error text when the open fails). Anything but a regular file is
// refused without being opened.
Result<ReadableFile> open_for_reading(const std::string& path);

// The whole content of a regular file of at most kMaxWholeFileBytes; a
// larger one (or one that grows past the bound while it is read) answers
// "{path} is larger than 64 MiB" with the code ErrorCode::too_large.
Result<std::string> read_whole_file(const std::string& path);

// "{path} is not a text file".
std::string not_text_file_text(const std::string& path);

// read_whole_file for a file meant to hold text: one holding a NUL byte is
// refused with not_text_file_text as soon as one is seen, and a sparse file
// (whose holes read as NUL bytes) before any of it is read.
Result<std::string> read_whole_text_file(const std::string& path);

}  // namespace quenfel
