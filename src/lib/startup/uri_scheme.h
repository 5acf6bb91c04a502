// Whether a command-line argument is written as a URI ("https://…",
// "smb://server/x.pdf") rather than as a path.
#pragma once

#include <optional>
#include <string_view>

namespace quenfel {

// The scheme a text begins with: letters, digits, "+", "-" and "." after a
// first letter, then ":". One letter alone is no scheme: it would be a
// relative file name such as "a:b.pdf" as often as anything.
std::optional<std::string_view> uri_scheme_of(std::string_view text);

}  // namespace quenfel
