#include "startup/file_uri.h"

#include <base/ascii_case.h>
#include <base/nul_in_path.h>
#include <base/percent_decoding.h>

namespace quenfel {

bool is_file_uri(std::string_view text) { return quenfel::equals_ignoring_ascii_case(text.substr(0, 5), "file:"); }

std::optional<std::string> local_path_of_file_uri(std::string_view uri) {
    if (!is_file_uri(uri)) return std::nullopt;
    std::string_view encoded = uri.substr(5);
    // With an authority ("//host"), the path starts after it; without one
    // ("file:/a.pdf") the rest is the path itself.
    if (encoded.starts_with("//")) {
        encoded.remove_prefix(2);
        const std::size_t path_start = encoded.find('/');
        if (path_start == std::string_view::npos) return std::nullopt;
        const std::string_view host = encoded.substr(0, path_start);
        // Another machine's file cannot be opened as a local path.
        if (!host.empty() && !quenfel::equals_ignoring_ascii_case(host, "localhost")) return std::nullopt;
        encoded.remove_prefix(path_start);
    }
    if (!encoded.starts_with('/')) return std::nullopt;
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::optional<std::string> path = quenfel::percent_decoded(encoded);
    if (!path || quenfel::has_nul(*path)) return std::nullopt;
    return path;
}

}  // namespace quenfel
