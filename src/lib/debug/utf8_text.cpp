/*
 * Checks that a byte string is well-formed UTF-8. It decodes each sequence from its lead byte and
 * rejects stray continuation bytes, sequences cut short, overlong forms, surrogates and values
 * above U+10FFFF.
 */
#include "debug/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace quenfel {

namespace {
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        std::uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            // Continuation bytes 0x80–0xBF and the bytes 0xF8–0xFF start no sequence.
            return false;
        }
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_continuation(p[i + k])) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // For example, C0 80 decodes to 0, below the minimum 0x80, so it is an overlong form; ED
        // A0 80 decodes to 0xD800, which is a surrogate.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace quenfel
