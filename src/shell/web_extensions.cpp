// Hands WebKit the web-process extension's folder and the invoke key it
// checks every call against.
#include <shell/web_extensions.h>

#include <filesystem>
#include <system_error>

#include "shell_app.h"

#ifndef QUENFEL_WEB_EXTENSIONS_FROM_BIN
// The installed extension folder, relative to the program's own folder.
#define QUENFEL_WEB_EXTENSIONS_FROM_BIN "../lib/quenfel/web-extensions"
#endif

namespace shell {

std::optional<std::string> find_web_extensions_dir(const std::string& program_dir,
                                                   std::string_view installed_from_bin) {
    const std::filesystem::path base(program_dir);
    // The folder beside the program is tried first. With /usr/bin, the installed path normalises
    // to /usr/lib/quenfel/web-extensions.
    for (const auto& dir : {base / "web-extensions", base / installed_from_bin}) {
        // A failing check counts as not found instead of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(dir / kWebExtensionFile, error)) {
            return dir.lexically_normal().string();
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> program_dir() {
    std::error_code error;
    // If /proc cannot give the program's path, no extension is enabled.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path().string();
}

}  // namespace

void ShellApp::enable_web_extension(WebKitWebContext* web_context) {
    const auto dir = program_dir();
    const auto found = dir ? find_web_extensions_dir(*dir, QUENFEL_WEB_EXTENSIONS_FROM_BIN) : std::nullopt;
    if (!found) return;
    webkit_web_context_set_web_extensions_directory(web_context, found->c_str());
    // The key is sent as a GVariant string, the only form the extension's initialiser accepts
    // before it connects its handler.
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context, g_variant_new_string(setup_.invoke_key.c_str()));
}

}  // namespace shell
