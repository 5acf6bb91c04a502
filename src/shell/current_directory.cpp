#include <glib.h>

#include <shell/shell.h>

namespace shell {

std::string current_directory() {
    gchar* dir = g_get_current_dir();
    std::string text = dir ? dir : "";
    g_free(dir);
    return text;
}

}  // namespace shell
