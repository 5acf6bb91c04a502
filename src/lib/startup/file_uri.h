// "file:" URIs, as a desktop hands over the files chosen with "Open with".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenfel {

// Whether the text begins with the scheme "file:" (in any letter case).
bool is_file_uri(std::string_view text);

// The local path a file URI names, percent-decoded once, in each form a
// local file is written in: "file:/a%20b.pdf", "file:///a%20b.pdf" and
// "file://localhost/a%20b.pdf" give "/a b.pdf". Nothing for a file on
// another host, a URI without an absolute path, one with a query or a
// fragment, a "%" not followed by two hexadecimal digits or an encoded NUL.
// The path may not be UTF-8: the start-up list then names it to the user
// instead of opening it.
std::optional<std::string> local_path_of_file_uri(std::string_view uri);

}  // namespace quenfel
