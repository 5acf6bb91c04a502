// Answering the web view's requests on the custom scheme: whole responses
// with their headers, and reply channels that finish a request later, from
// any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/answer_head.h>
#include <shell/shell.h>

namespace shell {

// Content-Type goes into the header map as well: fetch(), module scripts
// and wasm streaming read the type from there only.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, Bytes body,
            const Headers& extra_headers = {});

Bytes text_bytes(std::string_view text);

// A one-shot channel that answers the request on the main loop, in the form
// answer_head gives. Dropped unanswered, it answers 500 so the page never
// waits forever.
Reply reply_for(WebKitURISchemeRequest* request, Headers headers);

}  // namespace shell
