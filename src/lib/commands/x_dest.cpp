/*
 * Decodes the save destination from a form-style percent-encoded header. The raw value must
 * contain only tab and printable ASCII. After that check, '+' becomes a space and '%' followed by
 * two characters becomes one byte. The decoded text must be valid UTF-8.
 */
#include "commands/x_dest.h"

#include <base/hex_digit.h>

#include "stores/utf8.h"

namespace quenfel {
namespace {

bool is_header_byte(unsigned char b) { return b == '\t' || (b >= 32 && b <= 126); }

// The two characters after "%" read as an unsigned base-16 number the way
// a standard integer parse does: an optional leading "+", then digits.
std::optional<unsigned char> parse_pair(std::string_view pair) {
    // Only a leading '+' is skipped, so "%+5" decodes to byte 5. The remaining characters must
    // each be accepted by hex_digit_value.
    if (pair[0] == '+') pair.remove_prefix(1);
    unsigned value = 0;
    for (char c : pair) {
        int digit = quenfel::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        // There are at most two hex digits, so value stays below 256 and the cast keeps it whole.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<unsigned char>(value);
}

}  // namespace

Result<std::string> decode_x_dest(const std::optional<std::string>& header) {
    if (!header) return fail(ErrorCode::missing_destination, std::string(kMissingDestinationText));
    const std::string& value = *header;
    // A byte outside tab and 32..126 gets the same missing-destination answer as an absent header.
    for (unsigned char b : value) {
        if (!is_header_byte(b)) return fail(ErrorCode::missing_destination, std::string(kMissingDestinationText));
    }

    std::string decoded;
    decoded.reserve(value.size());
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < length;) {
        const char c = value[i];
        if (c == '+') {
            decoded += ' ';
            i += 1;
        } else if (c == '%' && i + 2 < length) {
            std::optional<unsigned char> byte = parse_pair(std::string_view(value).substr(i + 1, 2));
            // A pair that is not a number fails the whole header rather than being copied as it
            // stands.
            if (!byte) return fail("invalid digit found in string");
            decoded += static_cast<char>(*byte);
            i += 3;
        } else {
            decoded += c;
            i += 1;
        }
    }

    // UTF-8 is checked only after decoding, because percent pairs can produce bytes above 127.
    if (std::optional<Utf8Error> bad = find_utf8_error(decoded)) return fail(describe_utf8_error(*bad));
    return decoded;
}

}  // namespace quenfel
