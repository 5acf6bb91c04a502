// Which addresses the web view may load, and which links go to the desktop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <shell/ipc_checks.h>

namespace shell {

// The stored page (or the development server while in use), and what those
// pages make themselves: blank and srcdoc frames, data frames and blobs of
// an allowed origin.
bool page_may_load(std::string_view uri, const AllowedOrigins& origins);

// QUENFEL_DEV_URL may name only the configured development server (a
// loopback origin): that address itself or a page under it, so that no
// environment value can hand the command bridge to a foreign page. Nothing
// when the value may be used; otherwise the message to stop with.
std::optional<std::string> dev_url_refusal(std::string_view value, std::string_view configured);

// Whether the origin's host is 127.0.0.1, localhost or [::1].
bool is_loopback_origin(std::string_view origin);

// http, https, mailto and tel (any letter case): the links the opener hands
// to the desktop's default handler.
bool is_external_url(std::string_view uri);

// A mailto URL with the address and only the fields of a message: "to",
// "cc", "bcc", "subject", "body" and "in-reply-to" (names compared in any
// letter case and percent-encoding). Some mail programs attach or insert a
// local file named in another field ("attach", "insert"), so a link in a
// PDF could send the reader's files away. Any other URL is answered
// unchanged.
std::string with_message_fields_only(std::string_view url);

}  // namespace shell
