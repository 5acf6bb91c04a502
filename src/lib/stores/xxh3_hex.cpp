/*
 * Hashes bytes with XXH3-64 and writes the digest as sixteen lowercase hex digits, zero-padded.
 */
#include "stores/xxh3_hex.h"

#include <xxhash.h>

namespace quenfel {

std::string hex16(std::uint64_t digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right, one nibble per digit: digest 0xAB gives "00000000000000ab".
    for (int i = 15; i >= 0; --i, digest >>= 4) text[static_cast<std::size_t>(i)] = kDigits[digest & 0xF];
    return text;
}

std::string xxh3_hex(std::string_view bytes) { return hex16(XXH3_64bits(bytes.data(), bytes.size())); }

}  // namespace quenfel
