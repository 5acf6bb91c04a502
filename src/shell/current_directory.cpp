/*
 * Answers the process's working directory, or an empty string when GLib gives none.
 */
#include <glib.h>

#include <shell/shell.h>

namespace shell {

std::string current_directory() {
    g_autofree gchar* dir = g_get_current_dir();
    return dir ? dir : "";
}

}  // namespace shell
