// Paths named on a command line, made absolute against that launch's own
// working directory.
#pragma once

#include <string>
#include <string_view>

namespace quenfel {

// A relative path joined to cwd, with "." segments and doubled slashes left
// out. ".." stays: cwd may reach its folder through a symbolic link, and
// the kernel takes ".." from the folder the link leads to, so folding it by
// text would name another file than the one the user meant. A "quenfel://"
// link, an absolute path, or any path when cwd is not absolute, comes back
// unchanged.
std::string absolute_launch_path(std::string_view arg, std::string_view cwd);

}  // namespace quenfel
