#include "debug/debug_routes.h"

#include <ctime>
#include <future>
#include <string>

#include <httplib.h>

#include "debug/request_queue.h"
#include "stores/utf8.h"

namespace quenfel {

namespace {

constexpr const char* kTextPlain = "text/plain; charset=UTF-8";
constexpr const char* kAnyPath = R"([\s\S]*)";
constexpr const char* kRefusedText = "forbidden: the debug bridge serves local tools only\n";
constexpr const char* kStoppedText = "debug bridge stopped\n";

std::string http_date_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// A web page can reach a loopback port with a simple POST (no preflight) or
// through DNS rebinding; either way the browser sends an Origin header or a
// foreign Host. Local tools such as curl send neither.
bool is_local_tool_request(const httplib::Request& request, std::uint16_t port) {
    if (request.has_header("Origin")) return false;
    if (request.get_header_value_count("Host") != 1) return false;
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool announces_body(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) return true;
    const std::string length = request.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

// cpp-httplib 0.11 reads a body only for POST, PUT, PATCH and DELETE, and
// hands a multipart body over in parts. The bridge takes any method's body
// whole as the script, so before routing (cpp-httplib passes the handler
// the very request it then routes, its body still unread) a request that
// announces a body is routed as a POST, and a multipart type loses its
// "multipart/" so that the body arrives raw. HEAD keeps its method: its
// answer must not carry a body.
httplib::Server::HandlerResponse route_every_body_whole(const httplib::Request& seen, httplib::Response&) {
    auto& request = const_cast<httplib::Request&>(seen);
    if (announces_body(request) && request.method != "HEAD") request.method = "POST";
    if (request.is_multipart_form_data()) {
        auto type = request.headers.find("Content-Type");
        type->second = "application/octet-stream";
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

std::string read_whole_body(const httplib::ContentReader& reader) {
    std::string body;
    // A failed read leaves the script as the text read before the failure.
    reader([&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    });
    return body;
}

void answer(const httplib::Request& request, httplib::Response& response, std::string body, RequestQueue& queue,
            std::uint16_t port) {
    response.set_header("Date", http_date_now());
    if (!is_local_tool_request(request, port)) {
        response.status = 403;
        response.set_content(kRefusedText, kTextPlain);
        return;
    }
    std::string code = is_valid_utf8(body) ? std::move(body) : std::string();
    auto pending = queue.submit(std::move(code));
    std::string text;
    try {
        if (!pending) throw std::future_error(std::future_errc::broken_promise);
        text = pending->get();
    } catch (const std::future_error&) {
        response.status = 503;
        response.set_content(kStoppedText, kTextPlain);
        return;
    }
    response.status = 200;
    response.set_content(text, kTextPlain);
}

}  // namespace

void install_debug_routes(httplib::Server& server, RequestQueue& queue, std::uint16_t port) {
    server.set_default_headers({{"Server", "cpp-httplib/" CPPHTTPLIB_VERSION}});
    auto without_body = [&queue, port](const httplib::Request& request, httplib::Response& response) {
        answer(request, response, std::string(), queue, port);
    };
    auto with_body = [&queue, port](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
        answer(request, response, read_whole_body(reader), queue, port);
    };
    server.set_pre_routing_handler(route_every_body_whole);
    server.Get(kAnyPath, without_body);  // also serves HEAD
    server.Options(kAnyPath, without_body);
    server.Post(kAnyPath, with_body);
    server.Put(kAnyPath, with_body);
    server.Patch(kAnyPath, with_body);
    server.Delete(kAnyPath, with_body);
}

}  // namespace quenfel
