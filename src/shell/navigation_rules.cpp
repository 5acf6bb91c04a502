#include <shell/navigation_rules.h>
#include <base/ascii_case.h>
#include <base/percent_decoding.h>

#include <string>

namespace shell {

namespace {

// Percent-decoded until nothing changes, so that "%2561ttach" cannot hide a
// name from the check.
std::string decoded_field_name(std::string_view name) {
    std::string current(name);
    for (;;) {
        std::string next = *quenfel::percent_decoded(current, quenfel::StrayPercent::kept);
        if (next == current) return quenfel::ascii_lowercase(next);
        current = std::move(next);
    }
}

// Only the fields that make up a message: any other ("attach", "insert",
// "file" and whatever a mail program may add next) can make it read a local
// file into the message.
bool is_message_field(std::string_view field) {
    const std::string name = decoded_field_name(field.substr(0, field.find('=')));
    for (std::string_view kept : {"to", "cc", "bcc", "subject", "body", "in-reply-to"}) {
        if (name == kept) return true;
    }
    return false;
}

}  // namespace

bool page_may_load(std::string_view uri, const AllowedOrigins& origins) {
    if (uri == "about:blank" || uri == "about:srcdoc" || uri.starts_with("data:")) return true;
    if (uri.starts_with("blob:")) uri.remove_prefix(5);
    return origins.allows(origin_of(uri));
}

bool is_external_url(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = quenfel::ascii_lowercase(uri.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string with_message_fields_only(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || quenfel::ascii_lowercase(url.substr(0, colon)) != "mailto") return std::string(url);
    const auto question = url.find('?');
    if (question == std::string_view::npos) return std::string(url);

    std::string kept(url.substr(0, question));
    std::string_view query = url.substr(question + 1);
    // Fields are split at "&", and at ";" and a further "?" too (which some
    // mail programs take as separators), so that none can carry a field past
    // the check.
    // Each kept field keeps the separator it had. A piece behind ";" or "?"
    // that names no value (a body saying "see you; thanks") goes with the
    // field before it: to a program splitting there it is a field without a
    // value, which can name no file.
    char before = '?';
    bool kept_any = false;
    bool kept_last = false;
    for (;;) {
        const auto end = query.find_first_of("&;?");
        const std::string_view field = query.substr(0, end);
        const bool continues = before != '&' && kept_any && decoded_field_name(field).find('=') == std::string::npos;
        kept_last = !field.empty() && (continues ? kept_last : is_message_field(field));
        if (kept_last) {
            kept.push_back(kept_any ? before : '?');
            kept.append(field);
            kept_any = true;
        }
        if (end == std::string_view::npos) break;
        before = query[end];
        query.remove_prefix(end + 1);
    }
    return kept;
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
