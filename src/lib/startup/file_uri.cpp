#include "startup/file_uri.h"

#include <shell/ascii_case.h>
#include <shell/percent_decoding.h>
#include <shell/shell.h>

namespace quenfel {

bool is_file_uri(std::string_view text) { return shell::equals_ignoring_ascii_case(text.substr(0, 5), "file:"); }

std::optional<std::string> local_path_of_file_uri(std::string_view uri) {
    if (!is_file_uri(uri)) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, path_start);
    // Another machine's file cannot be opened as a local path.
    if (!host.empty() && !shell::equals_ignoring_ascii_case(host, "localhost")) return std::nullopt;
    const std::string_view encoded = rest.substr(path_start);
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> path = shell::percent_decoded(encoded);
    if (!path || shell::has_nul(*path)) return std::nullopt;
    return path;
}

}  // namespace quenfel
