// Whole-file reads and writes with the system's error texts.
#pragma once

#include <string>
#include <string_view>

#include <base/result.h>

namespace quenfel {

// The whole of a regular file as UTF-8 text (see read_whole_text_file for
// what is refused: a NUL byte among them); kNotUtf8Text when its bytes are
// not UTF-8.
Result<std::string> read_text_file(const std::string& path);

// Creates the folder and every missing parent (0o777 less the umask); an
// existing folder is no error.
Status create_dir_all(const std::string& path);

// Replaces the file's whole content so that a crash or a full disk leaves
// either the old or the new content, never a mix: the bytes go to a
// temporary file in the same folder, are flushed to disk and renamed over
// the old file. A symbolic link stays a link (its target is replaced), and a
// replaced file keeps its permission bits. A link in a sticky,
// world-writable folder is followed only when it belongs to this process's
// user or to the folder's owner; any other fails with "Permission denied",
// as the kernel's protection of such links refuses an open in place. Where
// the folder does not allow the temporary file, the file is written in
// place instead (see write_in_place_at, which keeps the new bytes in
// `keep_folder` meanwhile), so a writable file in a read-only folder can
// still be saved, unless it has more than one name: renaming over a name
// leaves the other names their bytes, writing in place would not. A pipe,
// device or socket at the final target is refused ("{target} is not a
// regular file"), and so is a link whose final target does not exist
// (dangling_link_text): no file is created through a link.
Status replace_file_contents(const std::string& path, std::string_view bytes, const std::string& keep_folder = "");

// "{path} is a link to a file that does not exist".
std::string dangling_link_text(const std::string& path);

// Where a write at `path` lands: the chain of symbolic links at its last
// component followed (under the sticky-folder rule above), or `path` itself.
Result<std::string> final_link_target(const std::string& path);

// replace_file_contents on a target whose links were already followed and
// checked: a link that appears there meanwhile is replaced, not followed.
Status replace_resolved_file_contents(const std::string& target, std::string_view bytes,
                                      const std::string& keep_folder = "");

// Moves `from` to `to`, never over an existing name (another program's file,
// or one kept aside earlier): 0, or the system's error number (EEXIST when
// `to` is taken).
int rename_without_replacing(const std::string& from, const std::string& to);

// Moves `from` to the first free one of `name`, `name`-2, ... `name`-100
// and answers where it went; ErrorCode::no_free_name when all are taken.
Result<std::string> move_to_free_name(const std::string& from, const std::string& name);

// Writes `bytes` to the first free one of the names above (synced, never
// over an existing name, never left half-written) and answers which.
Result<std::string> copy_to_free_name(std::string_view bytes, const std::string& name);

}  // namespace quenfel
