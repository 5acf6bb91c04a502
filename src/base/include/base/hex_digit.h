// One hexadecimal digit of either case, for the percent-encodings of command
// names and of the save destination.
#pragma once

namespace quenfel {

// 0..15, or -1 for anything that is not a hexadecimal digit.
inline constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace quenfel
