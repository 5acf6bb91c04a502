#include <shell/navigation_rules.h>

#include <cctype>
#include <string>

namespace shell {

bool page_may_load(std::string_view uri, const AllowedOrigins& origins) {
    if (uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("data:")) return true;
    if (uri.starts_with("blob:")) uri.remove_prefix(5);
    return origins.allows(origin_of(uri));
}

bool is_external_url(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (char c : uri.substr(0, colon)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace shell
