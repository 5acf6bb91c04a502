// Handing things to the desktop: URLs to their default handler, files to the
// file manager.
#pragma once

#include <optional>
#include <string>

namespace shell {

// Error text on failure; only http, https, mailto and tel URLs are opened.
std::optional<std::string> open_external_url(const std::string& url);
std::optional<std::string> reveal_in_file_manager(const std::string& path);

}  // namespace shell
