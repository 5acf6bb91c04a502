// Where the program finds its web-process extension (the module that
// answers read_chunk inside the page's process).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kWebExtensionFile = "libquenfel-web-extension.so";

// The folder holding the extension: web-extensions/ beside the program in
// the build tree, else `installed_from_bin` (relative to the program's
// folder) in an installed program. Nothing when neither holds the module:
// the page then reads through the custom scheme.
std::optional<std::string> find_web_extensions_dir(const std::string& program_dir,
                                                   std::string_view installed_from_bin);

}  // namespace shell
