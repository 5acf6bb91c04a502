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

bool is_loopback_origin(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string_view host = origin.substr(scheme_end + 3);
    if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::optional<std::string> dev_url_refusal(std::string_view value, std::string_view configured) {
    const std::string origin = origin_of(configured);
    if (is_loopback_origin(origin) && origin_of(value) == origin) return std::nullopt;
    return "QUENFEL_DEV_URL must be the development server " + std::string(configured) + ", not " + std::string(value);
}

}  // namespace shell
