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

// A mailto URL without the header fields that name files to attach
// ("attach", "attachment" and the like, in any letter case or
// percent-encoding): some mail programs attach a local file named there,
// so a link in a PDF could send the reader's files away. The address,
// subject, body and every other field stay as they were. Any other URL is
// answered unchanged.
std::string without_mail_attachments(std::string_view url);

}  // namespace shell
