// Handing things to the desktop: URLs to their default handler, files to the
// file manager.
#pragma once

#include <optional>
#include <string>

namespace shell {

// Only the schemes the opener hands out (http, https, mailto, tel).
bool is_external_url(const std::string& url);

// Error text on failure.
std::optional<std::string> open_external_url(const std::string& url);
std::optional<std::string> reveal_in_file_manager(const std::string& path);

}  // namespace shell
