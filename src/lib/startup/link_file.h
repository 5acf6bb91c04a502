// A "quenfel://open?file=…" link handed to a launch may name its file by a
// relative path; it means the file in the folder that launch was started
// in, as a plain path argument does, not in the running instance's folder.
#pragma once

#include <string>
#include <string_view>

namespace quenfel {

// The link with a relative file value made absolute against cwd (see
// absolute_launch_path) and percent-encoded again as the page's links are.
// Any other link (an absolute file, none, one whose file value does not
// decode), or any link when cwd is not absolute, comes back unchanged.
std::string link_with_launch_folder(std::string_view link, std::string_view cwd);

}  // namespace quenfel
