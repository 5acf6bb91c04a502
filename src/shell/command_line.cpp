/*
 * Prepares argv for GApplication and reads a forwarded launch back out of GApplicationCommandLine.
 * with_options_ended puts "--" right after the program path, launch_arguments drops it again at
 * index 1, and launch_activation_id takes the focus token from the launch's platform data.
 */
#include "command_line.h"

#include <string_view>

namespace shell {
namespace {

// Not const because the vector holds char*; static storage keeps it alive for every vector that
// points at it.
char options_end[] = "--";

}  // namespace

std::vector<char*> with_options_ended(int argc, char** argv) {
    std::vector<char*> ended;
    if (argc > 0) ended.push_back(argv[0]);
    ended.push_back(options_end);
    for (int i = 1; i < argc; ++i) ended.push_back(argv[i]);
    // argv-style terminator, so callers pass size() - 1 as the count.
    ended.push_back(nullptr);
    return ended;
}

std::vector<std::string> launch_arguments(GApplicationCommandLine* command_line) {
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        // GLib's option parser sometimes keeps the "--" and sometimes drops
        // it; a "--" of the user's own in its place is no document either.
        if (i == 1 && std::string_view(argv[i]) == options_end) continue;
        args.emplace_back(argv[i]);
    }
    return args;
}

std::string launch_activation_id(GApplicationCommandLine* command_line) {
    g_autoptr(GVariant) data = g_application_command_line_get_platform_data(command_line);
    if (!data) return {};
    std::string id;
    // The Wayland token is tried first; a key whose value is empty counts as absent.
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        const gchar* value = nullptr;
        if (g_variant_lookup(data, key, "&s", &value) && value && *value) {
            id = value;
            break;
        }
    }
    return id;
}

}  // namespace shell
