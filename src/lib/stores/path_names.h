// File names of byte-string paths: which component is the file name, its
// stem, and replacing it. "." components after the first, repeated and
// trailing "/" are not components; "..", a leading "." and the root are not
// file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenfel {

// The last component when it is an ordinary name.
std::optional<std::string_view> path_file_name(std::string_view path);

// The name without its last extension: the part before the last ".", or the
// whole name when it has no "." or only a leading one.
std::string_view file_stem(std::string_view file_name);

// The path with its file name replaced by `name` (everything up to the
// parent kept), or with `name` appended as a new component when the path
// has no file name.
std::string path_with_file_name(std::string_view path, std::string_view name);

// The folder holding the path's last component: "." for a bare name.
std::string parent_folder(std::string_view path);

}  // namespace quenfel
