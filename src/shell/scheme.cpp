// The custom scheme: the stored page, and the command transport under
// /__ipc/ on the same origin.
#include <libsoup/soup.h>

#include <cctype>
#include <memory>

#include <shell/page_assets.h>

#include "gobject_ptr.h"
#include "main_thread.h"
#include "shell_app.h"

namespace shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            Bytes body, const Headers& extra_headers = {}) {
    auto* owned = new Bytes(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<Bytes*>(data); },
                                               owned);
    const gsize size = g_bytes_get_size(bytes);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);

    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // fetch(), module scripts and wasm streaming read the type from here only.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : extra_headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An answer still owed to the page. If the last reply channel is dropped
// without an answer, the page is told so instead of waiting forever.
struct PendingAnswer {
    GObjectPtr<WebKitURISchemeRequest> request;
    Headers cors_headers;
    std::atomic<bool> answered{false};

    ~PendingAnswer() {
        if (answered) return;
        auto* raw = request.release();
        Headers headers = cors_headers;
        run_on_main([raw, headers] {
            finish(raw, 500, "text/plain; charset=utf-8",
                   text_bytes("the command ended without an answer"), headers);
            g_object_unref(raw);
        });
    }
};

// Takes the response by value: byte answers (up to 64 MiB ranges) move
// straight into the response stream without a copy.
void answer(WebKitURISchemeRequest* request, Response response, const Headers& headers) {
    switch (response.kind) {
        case Response::Kind::Json:
            finish(request, 200, "application/json",
                   text_bytes(response.json.dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace)),
                   headers);
            break;
        case Response::Kind::Bytes:
            finish(request, 200, "application/octet-stream", std::move(response.bytes), headers);
            break;
        case Response::Kind::Error:
            finish(request, 400, "text/plain; charset=utf-8", text_bytes(response.error), headers);
            break;
    }
}

Reply reply_for(WebKitURISchemeRequest* request, Headers cors_headers) {
    auto pending = std::make_shared<PendingAnswer>();
    pending->request = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    pending->cors_headers = std::move(cors_headers);
    return Reply([pending](Response response) {
        pending->answered = true;
        run_on_main([pending, response = std::move(response)]() mutable {
            answer(pending->request.get(), std::move(response), pending->cors_headers);
        });
    });
}

Bytes read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (got <= 0) break;
        body.insert(body.end(), chunk, chunk + got);
    }
    return body;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::map<std::string, std::string> lower_cased_headers(SoupMessageHeaders* headers) {
    std::map<std::string, std::string> out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[lower(name)] = value;
        },
        &out);
    return out;
}

std::optional<std::string> header(const std::map<std::string, std::string>& headers,
                                  const std::string& name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

}  // namespace

void ShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (is_ipc_path(path)) {
        self->handle_ipc(request, path);
    } else {
        self->serve_page_asset(request, path);
    }
}

void ShellApp::serve_page_asset(WebKitURISchemeRequest* request, const std::string& path) {
    std::optional<ServedAsset> asset;
    if (setup_.context.assets) asset = find_page_asset(*setup_.context.assets, path);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no stored file for %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish(request, 200, asset->mime_type, std::move(asset->bytes));
}

void ShellApp::handle_ipc(WebKitURISchemeRequest* request, const std::string& path) {
    const auto headers = lower_cased_headers(webkit_uri_scheme_request_get_http_headers(request));
    const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                   ? webkit_uri_scheme_request_get_http_method(request)
                                   : "GET";
    const auto origin = header(headers, "origin");

    // A page from the development server talks to this scheme across origins.
    Headers cors;
    if (origin && !origins_.dev_origin.empty() && *origin == origins_.dev_origin) {
        cors = {{"Access-Control-Allow-Origin", *origin},
                {"Access-Control-Allow-Headers", "*"},
                {"Access-Control-Allow-Methods", "POST"}};
        if (method == "OPTIONS") {
            finish(request, 204, "text/plain", {}, cors);
            return;
        }
    }

    IpcRequestFacts facts;
    facts.method = method;
    facts.invoke_key = header(headers, std::string(kInvokeKeyHeader));
    facts.from_main_webview = webview_ && webkit_uri_scheme_request_get_web_view(request) == webview_;
    facts.page_uri = webview_ && webkit_web_view_get_uri(webview_) ? webkit_web_view_get_uri(webview_) : "";
    facts.origin = origin;
    if (!ipc_request_allowed(facts, setup_.invoke_key, origins_)) {
        finish(request, 403, "text/plain; charset=utf-8", text_bytes("forbidden"), cors);
        return;
    }

    Reply reply = reply_for(request, cors);
    const auto command = ipc_command_name(path);
    if (!command) {
        reply.error("malformed command name");
        return;
    }

    Bytes body = read_body(request);
    const bool raw = header(headers, "content-type").value_or("").starts_with("application/octet-stream");
    std::variant<nlohmann::json, Bytes> payload;
    if (raw) {
        payload = std::move(body);
    } else {
        nlohmann::json args = body.empty() ? nlohmann::json::object()
                                           : nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (args.is_discarded()) {
            reply.error("the command's arguments are not valid JSON");
            return;
        }
        payload = std::move(args);
    }

    if (is_service_command(*command)) {
        const nlohmann::json args = raw ? nlohmann::json::object() : std::get<nlohmann::json>(payload);
        run_service_command(*command, args, reply);
        return;
    }

    InvokeRequest invoke;
    invoke.command = *command;
    invoke.body = std::move(payload);
    invoke.headers = headers;
    invoke.app = this;
    invoke.reply = reply;
    run_app_command(std::move(invoke));
}

namespace {

class MainWebview final : public Webview {
public:
    explicit MainWebview(ShellApp& app) : app_(app) {}
    std::string label() const override { return "main"; }
    std::optional<std::string> print() override { return app_.print_webview(); }

private:
    ShellApp& app_;
};

}  // namespace

void ShellApp::run_app_command(InvokeRequest request) {
    // Keep a channel of our own: a handler that declines leaves the answer to us.
    const Reply reply = request.reply;
    const std::string command = request.command;
    request.webview = std::make_shared<MainWebview>(*this);
    bool handled = false;
    try {
        handled = setup_.invoke_handler && setup_.invoke_handler(request);
    } catch (const std::exception& e) {
        reply.error(e.what());
        return;
    }
    if (!handled) reply.error("Command " + command + " not found");
}

void ShellApp::run_service_command(const std::string& command, const nlohmann::json& args, Reply reply) {
    if (auto refused = service_permission_error(setup_.context.permissions, "main", command)) {
        reply.error(*refused);
        return;
    }
    // "plugin:<service>|<name>"
    const auto bar = command.find('|');
    const std::string service = command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    const std::string name = bar == std::string::npos ? "" : command.substr(bar + 1);
    try {
        if (service == "event") return run_event_command(name, args, reply);
        if (service == "dialog" && setup_.services.dialog) return run_dialog_command(name, args, reply);
        if (service == "opener" && setup_.services.opener) return run_opener_command(name, args, reply);
    } catch (const std::exception& e) {
        reply.error(e.what());
        return;
    }
    reply.error("Command " + command + " not found");
}

}  // namespace shell
