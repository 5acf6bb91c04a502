/*
 * Reads the scheme a text opens with, by checking each character before its first colon against
 * the URI scheme rules.
 */
#include "startup/uri_scheme.h"

namespace quenfel {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string_view> uri_scheme_of(std::string_view text) {
    const std::size_t colon = text.find(':');
    // Two characters before the colon are needed: "c:x.pdf" gives no scheme, "ab:x" gives "ab".
    if (colon == std::string_view::npos || colon < 2 || !is_ascii_letter(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return text.substr(0, colon);
}

}  // namespace quenfel
