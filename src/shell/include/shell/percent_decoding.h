// Percent-decoding of the encodings the program is handed: command names on
// the scheme's paths and the paths of "file:" links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <shell/hex_digit.h>

namespace shell {

// The text with every "%XY" turned into its byte, or nothing when a "%" is
// not followed by two hexadecimal digits.
inline std::optional<std::string> percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit_value(text[i + 1]);
        const int low = hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

}  // namespace shell
