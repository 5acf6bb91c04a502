// Paths named on a command line, made absolute against that launch's own
// working directory.
#pragma once

#include <string>
#include <string_view>

namespace quenfel {

// A relative path joined to cwd and normalised lexically ("." and ".." and
// doubled slashes folded, links not followed); a "quenfel://" link, an
// absolute path, or any path when cwd is not absolute, comes back unchanged.
std::string absolute_launch_path(std::string_view arg, std::string_view cwd);

}  // namespace quenfel
