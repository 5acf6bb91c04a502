// Percent-decoding of the encodings the program is handed: command names on
// the scheme's paths and the paths of "file:" links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <base/hex_digit.h>

namespace quenfel {

// What a "%" not followed by two hexadecimal digits means: the text cannot
// be decoded, or the "%" stands for itself.
enum class StrayPercent { refused, kept };

// The text with every "%XY" turned into its byte; nothing when a stray "%"
// is refused.
inline std::optional<std::string> percent_decoded(std::string_view text,
                                                  StrayPercent stray = StrayPercent::refused) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high < 0 ? -1 : hex_digit_value(text[i + 2]);
        if (low >= 0) {
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (text[i] != '%' || stray == StrayPercent::kept) {
            decoded.push_back(text[i]);
        } else {
            return std::nullopt;
        }
    }
    return decoded;
}

}  // namespace quenfel
