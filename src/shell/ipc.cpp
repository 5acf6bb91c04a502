// The command transport: a POST to /__ipc/<command> from the window's own
// page, carrying the invoke key, becomes a service command of the shell or
// an application command for the invoke handler.
#include <libsoup/soup.h>
#include <base/ascii_case.h>
#include <base/bounded_json.h>

#include <memory>

#include "gobject_ptr.h"
#include "scheme_response.h"
#include "shell_app.h"

namespace shell {
namespace {

// The whole body, or the read error: a body cut short must never reach a
// command as if it were complete (a saved file would be truncated).
std::variant<Bytes, std::string> read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    // Without a body stream the body is empty, and an empty body later becomes an empty JSON
    // object of arguments.
    if (!stream) return body;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        GErrorHolder error;
        const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, error.out());
        // The error is the variant's string alternative, so the caller answers with it and never
        // runs the command on the bytes read so far.
        if (got < 0) return std::string("could not read the request body: ") + error.message();
        // A read of zero bytes is the end of the stream, and only there is the body complete.
        if (got == 0) return body;
        body.insert(body.end(), chunk, chunk + got);
    }
}

// Header names are lower-cased so that lookups for "origin" or "content-type" match whatever case
// the page sent. When two names become the same after lower-casing, the one visited later
// overwrites the earlier.
std::map<std::string, std::string> lower_cased_headers(SoupMessageHeaders* headers) {
    std::map<std::string, std::string> out;
    if (!headers) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[quenfel::ascii_lowercase(name)] = value;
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

// Steps run in a fixed order: a CORS preflight is answered, then the request is checked, then the
// command name is parsed, the body is read, the arguments are parsed, and the command goes to a
// service or to the application. A reply object exists only once the check has passed.
void ShellApp::handle_ipc(WebKitURISchemeRequest* request, const std::string& path) {
    const auto headers = lower_cased_headers(webkit_uri_scheme_request_get_http_headers(request));
    // A missing method counts as GET, which the check then refuses because only POST passes.
    const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                   ? webkit_uri_scheme_request_get_http_method(request)
                                   : "GET";
    const auto origin = header(headers, "origin");

    // A page from the development server talks to this scheme across origins.
    Headers cors;
    if (origin && !origins_.dev_origin.empty() && *origin == origins_.dev_origin) {
        cors = {{"Access-Control-Allow-Origin", *origin},
                {"Access-Control-Allow-Headers", "*"},
                {"Access-Control-Allow-Methods", "POST"},
                {"Access-Control-Expose-Headers", std::string(kErrorCodeHeader)}};
        // The preflight is answered with 204 before the invoke key is checked, and only when the
        // Origin equals the configured development origin.
        if (method == "OPTIONS") {
            finish(request, 204, "text/plain", {}, cors);
            return;
        }
    }

    IpcRequestFacts facts;
    facts.method = method;
    facts.invoke_key = header(headers, std::string(kInvokeKeyHeader));
    facts.from_main_webview = webview_ && webkit_uri_scheme_request_get_web_view(request) == webview_.get();
    // The URI the main view is showing now, not the request's own origin, is what the check
    // compares with the allowed origins.
    facts.page_uri = webview_ && webkit_web_view_get_uri(webview_.get()) ? webkit_web_view_get_uri(webview_.get()) : "";
    facts.origin = origin;
    if (!ipc_request_allowed(facts, setup_.invoke_key, origins_)) {
        // The CORS headers go out with the 403 as well, so a page from the development server can
        // read the refusal.
        finish(request, 403, "text/plain; charset=utf-8", text_bytes("forbidden"), cors);
        return;
    }

    Reply reply = reply_for(request, cors);
    const auto command = ipc_command_name(path);
    if (!command) {
        reply.error("malformed command name");
        return;
    }

    auto read = read_body(request);
    if (auto* failure = std::get_if<std::string>(&read)) {
        reply.error(*failure);
        return;
    }
    Bytes body = std::move(std::get<Bytes>(read));
    // A body sent as application/octet-stream goes to the command unparsed. Any other body is
    // parsed as bounded JSON, and the answer says whether it was too deep or was not JSON at all.
    const bool raw = header(headers, "content-type").value_or("").starts_with("application/octet-stream");
    CommandBody payload;
    if (raw) {
        payload = std::move(body);
    } else {
        quenfel::BoundedJson args = body.empty() ? quenfel::BoundedJson{nlohmann::json::object()}
                                        : quenfel::parse_bounded_json(std::string_view(
                                              reinterpret_cast<const char*>(body.data()), body.size()));
        if (!args.ok()) {
            reply.error(args.too_deep ? kArgumentsTooDeepText : kArgumentsNotJsonText);
            return;
        }
        payload = std::move(args.value);
    }

    if (is_service_command(*command)) {
        // Service commands take only JSON, so a raw body reaches them as an empty object.
        const nlohmann::json args = raw ? nlohmann::json::object() : std::get<nlohmann::json>(payload);
        run_service_command(*command, args, reply);
        return;
    }

    InvokeRequest invoke;
    invoke.command = *command;
    invoke.body = std::move(payload);
    invoke.headers = headers;
    invoke.headers.erase(std::string(kInvokeKeyHeader));  // the shell's, not the command's
    invoke.app = this;
    invoke.reply = reply;
    run_app_command(std::move(invoke));
}

namespace {

// The view handed to application commands: its label is always "main", and printing goes back to
// the app.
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
        // When no handler is set, handled stays false and the answer is "not found". An exception
        // from the handler becomes an error reply carrying its message.
        handled = setup_.invoke_handler && setup_.invoke_handler(request);
    } catch (const std::exception& e) {
        reply.error(e.what());
        return;
    }
    if (!handled) reply.error("Command " + command + " not found");
}

void ShellApp::run_service_command(const std::string& command, const nlohmann::json& args, Reply reply) {
    // The route refuses a command the "main" window was not granted, and also a granted command
    // that the table does not know.
    const auto route = route_service_command(setup_.context.permissions, "main", command);
    if (const auto* refused = std::get_if<std::string>(&route)) return reply.error(*refused);
    // For "plugin:dialog|open" the name is "open".
    const std::string name = command.substr(command.find('|') + 1);  // "plugin:<service>|<name>"
    try {
        switch (std::get<Service>(route)) {
            case Service::Event: return run_event_command(name, args, reply);
            case Service::Dialog:
                if (setup_.services.dialog) return run_dialog_command(name, args, reply);
                // A dialog or opener service that was not registered falls out of the switch to
                // the unsupported reply below.
                break;
            case Service::Opener:
                if (setup_.services.opener) return run_opener_command(name, args, reply);
                break;
            case Service::Session: return run_session_command(name, args, reply);
        }
    } catch (const std::exception& e) {
        reply.error(e.what());
        return;
    }
    // A service the builder did not register.
    reply.error(unsupported_service_text(command));
}

}  // namespace shell
