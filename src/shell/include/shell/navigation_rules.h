// Which addresses the web view may load, and which links go to the desktop.
#pragma once

#include <string_view>

#include <shell/ipc_checks.h>

namespace shell {

// The stored page (or the development server while in use), and what those
// pages make themselves: blank and srcdoc frames, data frames and blobs of
// an allowed origin.
bool page_may_load(std::string_view uri, const AllowedOrigins& origins);

// http, https, mailto and tel (any letter case): the links the opener hands
// to the desktop's default handler.
bool is_external_url(std::string_view uri);

}  // namespace shell
