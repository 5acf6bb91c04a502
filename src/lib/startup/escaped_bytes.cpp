#include "startup/escaped_bytes.h"

#include <cstdio>

#include "stores/utf8.h"

namespace quenfel {

std::string escaped_bytes(std::string_view bytes) {
    std::string shown;
    while (!bytes.empty()) {
        const std::optional<Utf8Error> error = find_utf8_error(bytes);
        if (!error) {
            shown.append(bytes);
            break;
        }
        shown.append(bytes.substr(0, error->valid_up_to));
        bytes.remove_prefix(error->valid_up_to);
        // A sequence cut off by the end of the name is shown byte by byte.
        const std::size_t bad = error->error_len.value_or(bytes.size());
        for (std::size_t i = 0; i < bad; ++i) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[i]));
            shown += hex;
        }
        bytes.remove_prefix(bad);
    }
    return shown;
}

}  // namespace quenfel
