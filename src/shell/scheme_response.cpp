/*
 * Turns byte buffers into WebKit scheme responses and hands out one-shot reply channels. finish
 * wraps a buffer in a stream and sets the status, the content type and the headers. reply_for
 * keeps the request in a PendingAnswer that the Reply's copies share; calling the Reply queues
 * answer() on the main loop, and answer() shapes the response with answer_head. If the last copy
 * goes away unanswered, the destructor sends a 500.
 */
#include "scheme_response.h"

#include <libsoup/soup.h>

#include <base/json_text.h>

#include <atomic>
#include <memory>

#include "gobject_ptr.h"
#include "main_thread.h"

namespace shell {

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            Bytes body, const Headers& extra_headers) {
    // The buffer is moved to the heap and handed to GBytes, whose free function deletes it once
    // the stream and response let go of it, so the body is never copied.
    auto* owned = new Bytes(std::move(body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                         [](gpointer data) { delete static_cast<Bytes*>(data); },
                                                         owned);
    // The size is read before the stream is built and is passed as the response's content length.
    const gsize size = g_bytes_get_size(bytes);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));

    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    // soup_message_headers_replace lets an extra header with the same name override the
    // Content-Type set above or an earlier entry, so later entries win.
    for (const auto& [name, value] : extra_headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

namespace {

// An answer still owed to the page. If the last reply channel is dropped
// without an answer, the page is told so instead of waiting forever.
struct PendingAnswer {
    GObjectPtr<WebKitURISchemeRequest> request;
    Headers cors_headers;
    // Atomic because the Reply may run on any thread, while the destructor reads the flag wherever
    // the last shared copy is dropped.
    std::atomic<bool> answered{false};

    // Runs when the last holder of the shared PendingAnswer goes away; the 500 is then finished on
    // the main loop with the CORS headers.
    ~PendingAnswer() {
        if (answered) return;
        run_on_main([request = std::move(request), headers = cors_headers] {
            finish(request.get(), 500, "text/plain; charset=utf-8",
                   text_bytes("the command ended without an answer"), headers);
        });
    }
};

// Takes the response by value: byte answers (up to 64 MiB ranges) move
// straight into the response stream without a copy.
void answer(WebKitURISchemeRequest* request, Response response, const Headers& headers) {
    AnswerHead head = answer_head(response);
    Headers all = headers;
    // answer_head's headers come after the CORS ones, so through finish's replace a head header
    // with the same name wins.
    all.insert(all.end(), head.headers.begin(), head.headers.end());
    Bytes body;
    switch (response.kind) {
        case Response::Kind::Json:
            body = text_bytes(quenfel::json_text(response.json));
            break;
        case Response::Kind::JsonText: body = text_bytes(response.json_text); break;
        case Response::Kind::Bytes: body = std::move(response.bytes); break;
        case Response::Kind::Error: body = text_bytes(response.error); break;
    }
    finish(request, head.status, head.content_type, std::move(body), all);
}

}  // namespace

// Each copy of the Reply shares one PendingAnswer, and the queued main-loop task holds it too, so
// the request stays referenced until the answer is written.
Reply reply_for(WebKitURISchemeRequest* request, Headers cors_headers) {
    auto pending = std::make_shared<PendingAnswer>();
    pending->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    pending->cors_headers = std::move(cors_headers);
    return Reply([pending](Response response) {
        // The flag is set before the answer is queued, so a PendingAnswer dropped after this call
        // sends no 500.
        pending->answered = true;
        run_on_main([pending, response = std::move(response)]() mutable {
            answer(pending->request.get(), std::move(response), pending->cors_headers);
        });
    });
}


}  // namespace shell
