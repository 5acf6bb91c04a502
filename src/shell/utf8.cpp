/*
 * Checks text as UTF-8 with GLib over its exact length, so NUL bytes fail.
 */
#include <glib.h>

#include <shell/shell.h>

namespace shell {

bool is_valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace shell
