/*
 * Rewrites the file value of a launch link as an absolute path. file_value finds the first file
 * parameter in the query; link_with_launch_folder decodes it, joins it to cwd through
 * absolute_launch_path and splices the re-encoded result back in, leaving the rest of the link
 * byte for byte as it was.
 */
#include "startup/link_file.h"

#include <base/percent_decoding.h>

#include <optional>

#include "startup/absolute_path.h"

namespace quenfel {
namespace {

// As the page's encodeURIComponent writes a path into a link.
std::string encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits and -_.!~*'() stay as they are; every other byte becomes %HH, including
        // '/' and each byte of multibyte UTF-8. For example, "a b/c" gives "a%20b%2Fc".
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                          std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
        if (kept) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 15]);
        }
    }
    return encoded;
}

struct Span {
    std::size_t start;
    std::size_t length;
};

// Where the first "file" value of the link's query stands (the page reads
// the first one of a repeated name).
std::optional<Span> file_value(std::string_view link) {
    const std::size_t query = link.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    // The query ends at the first '#' after the '?', or at the end of the link.
    const std::size_t end = std::min(link.find('#', query), link.size());
    for (std::size_t at = query + 1; at < end;) {
        const std::size_t next = std::min(link.find('&', at), end);
        const std::string_view part = link.substr(at, next - at);
        const std::size_t eq = part.find('=');
        if (part.substr(0, eq) == "file") {
            // A bare "file" with no '=' gives an empty span, which the caller treats as no value.
            if (eq == std::string_view::npos) return Span{next, 0};
            return Span{at + eq + 1, part.size() - eq - 1};
        }
        at = next + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string link_with_launch_folder(std::string_view link, std::string_view cwd) {
    const std::optional<Span> value = file_value(link);
    if (!value || value->length == 0) return std::string(link);
    const std::optional<std::string> file = percent_decoded(link.substr(value->start, value->length));
    if (!file || file->starts_with('/')) return std::string(link);
    const std::string absolute = absolute_launch_path(*file, cwd);
    // An unchanged result, as when cwd is not absolute, leaves the original link untouched.
    if (absolute == *file) return std::string(link);
    std::string rewritten(link.substr(0, value->start));
    rewritten += encode_component(absolute);
    rewritten += link.substr(value->start + value->length);
    return rewritten;
}

}  // namespace quenfel
