/*
 * Holds the checks that guard the command transport: invoke-key comparison, origin extraction and
 * the allowed origins, the rules a request must pass, and the routing of "plugin:" service
 * commands through each window's grants to the services that carry them out.
 */
#include <shell/ipc_checks.h>
#include <base/percent_decoding.h>

#include <algorithm>
#include <cctype>

namespace shell {

// Once the lengths are equal, every byte is compared and differences are OR-ed together, so the
// time taken depends on the length and not on where the first difference lies.
bool invoke_key_matches(std::string_view presented, std::string_view expected) {
    if (presented.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    }
    return difference == 0;
}

bool is_ipc_path(std::string_view path) { return path.starts_with(kIpcPrefix); }

std::optional<std::string> ipc_command_name(std::string_view path) {
    if (!is_ipc_path(path)) return std::nullopt;
    return quenfel::percent_decoded(path.substr(kIpcPrefix.size()));
}

std::string origin_of(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
    const auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    std::string origin(uri.substr(0, host_end));
    std::transform(origin.begin(), origin.begin() + static_cast<long>(scheme_end), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (origin.size() == scheme_end + 3) return {};
    return origin;
}

bool AllowedOrigins::allows(std::string_view origin) const {
    // The development origin admits nothing while it is unset.
    return origin == kPageOrigin || (!dev_origin.empty() && origin == dev_origin);
}

bool ipc_request_allowed(const IpcRequestFacts& facts, std::string_view expected_key,
                         const AllowedOrigins& origins) {
    // All rules must hold: the method is POST, the key matches, the request comes from the main
    // view, that view shows an allowed origin, and an Origin header, when one is sent, is allowed
    // as well.
    if (facts.method != "POST") return false;
    if (!facts.invoke_key || !invoke_key_matches(*facts.invoke_key, expected_key)) return false;
    if (!facts.from_main_webview) return false;
    if (!origins.allows(origin_of(facts.page_uri))) return false;
    if (facts.origin && !origins.allows(*facts.origin)) return false;
    return true;
}

bool shows_stored_page(std::string_view page_uri) { return origin_of(page_uri) == kPageOrigin; }

bool in_page_read_allowed(std::optional<std::string_view> presented_key, std::string_view expected_key,
                          std::string_view page_uri) {
    // An in-page read needs the key and the stored page. The development server's pages are not
    // enough here.
    return presented_key && invoke_key_matches(*presented_key, expected_key) && shows_stored_page(page_uri);
}

bool is_service_command(std::string_view command) { return command.starts_with("plugin:"); }

namespace {

// "plugin:window|set_title" -> "window:allow-set-title", the name of the
// grant that would admit it.
std::string permission_name(std::string_view command) {
    std::string_view rest = command.substr(std::string_view("plugin:").size());
    const auto bar = rest.find('|');
    // A command without "|" yields only its service part.
    if (bar == std::string_view::npos) return std::string(rest);
    std::string name(rest.substr(0, bar));
    name += ":allow-";
    for (char c : rest.substr(bar + 1)) name.push_back(c == '_' ? '-' : c);
    return name;
}

}  // namespace

std::optional<std::string> service_permission_error(
    const std::map<std::string, std::vector<std::string>>& permissions,
    const std::string& window_label, std::string_view command) {
    // Grants are kept per window label, and the command must appear in that window's list exactly
    // as written.
    const auto grant = permissions.find(window_label);
    if (grant != permissions.end() &&
        std::find(grant->second.begin(), grant->second.end(), command) != grant->second.end()) {
        return std::nullopt;
    }
    return std::string(command) + " not allowed. Permissions associated with this command: " +
           permission_name(command);
}

std::string unsupported_service_text(std::string_view command) {
    return std::string(command) + " is not supported on this platform";
}

std::variant<Service, std::string> route_service_command(
    const std::map<std::string, std::vector<std::string>>& permissions,
    const std::string& window_label, std::string_view command) {
    // Permission is checked before support, so an ungranted command gets the permission message
    // even when the table does not know it.
    if (auto refused = service_permission_error(permissions, window_label, command)) return *refused;
    static constexpr std::pair<std::string_view, Service> kCarriedOut[] = {
        {"plugin:event|emit", Service::Event},       {"plugin:event|emit_to", Service::Event},
        {"plugin:event|listen", Service::Event},     {"plugin:event|unlisten", Service::Event},
        {"plugin:dialog|message", Service::Dialog},  {"plugin:dialog|open", Service::Dialog},
        {"plugin:dialog|save", Service::Dialog},     {"plugin:opener|open_url", Service::Opener},
        {"plugin:opener|reveal_item_in_dir", Service::Opener},
        {"plugin:session|remember", Service::Session}, {"plugin:session|restored", Service::Session},
    };
    for (const auto& [key, service] : kCarriedOut) {
        if (key == command) return service;
    }
    return unsupported_service_text(command);
}

}  // namespace shell
