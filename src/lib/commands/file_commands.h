// File commands: metadata, ranged reads, saving raw bytes, resolving a path
// to reveal. Each opens and closes its file within the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <shell/shell.h>

#include <base/result.h>

#include "stores/chunk_read.h"
#include "stores/open_folder.h"

namespace quenfel {

struct FileMeta {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    // file_version of the file: reads that name it fail once the file changed.
    std::string version;
    // Which file it is; not sent to the page.
    FileIdentity identity;
};
// Keys in the record's own order: path, name, size, version.
nlohmann::ordered_json to_json(const FileMeta& meta);

Result<FileMeta> file_meta(const std::string& path);
// At most `length` bytes from `offset`, never more than kMaxChunkBytes; an
// empty answer at or past the end.
Result<shell::Bytes> read_chunk(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                const std::string& expected_version = "");
// Replaces the destination's content whole (see replace_file_contents): a
// save that fails or is killed part-way leaves the old file as it was, or,
// written in place, is finished from `keep_folder` at the next start.
Status save_bytes(const std::string& path, const shell::Bytes& bytes, const std::string& keep_folder = "");
// Every link, "." and ".." resolved; the entry must exist.
Result<std::string> canonical_path(const std::string& path);

}  // namespace quenfel
