/*
 * Turns a byte buffer into Z85 text, five alphabet characters per four bytes, and stops the
 * process instead of padding when the length does not fit.
 */
#include <shell/shell.h>

#include <cstdlib>
#include <cstdio>

namespace shell {

// ZeroMQ's Z85: every 4 bytes, read big-endian, become 5 characters of this
// alphabet, most significant first.
std::string z85_encode(const std::uint8_t* data, std::size_t size) {
    static constexpr char alphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    // Aborts with no padding, so callers must pass a multiple of 4.
    if (size % 4 != 0) {
        std::fprintf(stderr, "z85_encode: length %zu is not a multiple of 4\n", size);
        std::abort();
    }
    std::string text;
    // 8 bytes give exactly 10 characters.
    text.reserve(size / 4 * 5);
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                              (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
        char group[5];
        // Filling from index 4 down puts the most significant base-85 digit first; five digits
        // suffice because 85^5 exceeds 2^32, and a zero group gives "00000".
        for (int k = 4; k >= 0; --k) {
            group[k] = alphabet[value % 85];
            value /= 85;
        }
        text.append(group, 5);
    }
    return text;
}

}  // namespace shell
