// The opener service: URLs to the desktop's default handler, files to the
// file manager (org.freedesktop.FileManager1).
#include <gio/gio.h>

#include <filesystem>

#include <base/command_args.h>
#include <base/nul_in_path.h>
#include <shell/navigation_rules.h>
#include <shell/web_process_tuning.h>

#include "gobject_ptr.h"
#include "opener.h"
#include "shell_app.h"

namespace shell {

namespace {

// The program the desktop starts for the user gets the user's environment,
// not the settings we made for our own web process.
GObjectPtr<GAppLaunchContext> launch_context() {
    auto context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    for (const auto& name : web_process_settings_we_set()) {
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    }
    return context;
}

}  // namespace

std::optional<std::string> open_external_url(const std::string& url) {
    if (!is_external_url(url)) return "not allowed to open " + url;
    const std::string handed_over = with_message_fields_only(url);
    GErrorHolder error;
    if (!g_app_info_launch_default_for_uri(handed_over.c_str(), launch_context().get(), error.out())) {
        return error.message();
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> show_items(const std::string& uri) {
    GErrorHolder error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return error.message();
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* result = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
    if (!result) return error.message();
    g_variant_unref(result);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> reveal_in_file_manager(const std::string& path) {
    GErrorHolder error;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, error.out());
    if (!uri) return error.message();
    const std::string file_uri = uri;
    g_free(uri);
    const auto shown = show_items(file_uri);
    if (!shown) return std::nullopt;

    // Desktops without the file-manager service: open the folder instead.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!folder_uri) return shown;
    GErrorHolder open_error;
    const bool opened = g_app_info_launch_default_for_uri(folder_uri, launch_context().get(), open_error.out());
    g_free(folder_uri);
    if (!opened) return shown;
    return std::nullopt;
}

void ShellApp::run_opener_command(const std::string& name, const nlohmann::json& args,
                                  const Reply& reply) {
    const std::string command = "plugin:opener|" + name;
    const CommandBody body = args;
    if (name == "open_url") {
        const quenfel::Result<std::string> url = quenfel::string_argument(command, body, "url");
        if (!url) return reply.error(url.error());
        if (auto failed = open_external_url(url.value())) return reply.error(*failed);
        return reply.null();
    }
    if (name == "reveal_item_in_dir") {
        // "path", "paths" or both; a list's entries that are no text are passed over.
        std::vector<std::string> paths;
        const quenfel::Result<std::string> one = quenfel::string_argument(command, body, "path");
        if (one) paths.push_back(one.value());
        if (quenfel::has_argument(body, "paths") && args["paths"].is_array()) {
            for (const auto& p : args["paths"]) {
                if (p.is_string()) paths.push_back(p.get<std::string>());
            }
        }
        if (paths.empty()) return reply.error(one.error());
        for (const auto& p : paths) {
            if (quenfel::has_nul(p)) return reply.error(std::string(quenfel::kNulInPathText));
        }
        for (const auto& p : paths) {
            if (auto failed = reveal_in_file_manager(p)) return reply.error(*failed);
        }
        return reply.null();
    }
    reply.error("Command " + command + " not found");
}

}  // namespace shell
