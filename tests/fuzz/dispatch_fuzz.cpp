// The command dispatcher, fed what the page's shell hands it: a command name,
// request headers and a body (JSON arguments, or raw bytes when the content
// type says so), several requests per input so that commands meet each
// other's files.
//
// Input: requests separated by a line "====". Each request is its command
// name on the first line, then "name: value" header lines, an empty line and
// the body.
//
// Every path a request names must stay inside the scratch folder: the input
// is refused when a path argument or the decoded "x-dest" is absolute or has
// a ".." component. Nothing in the dispatcher makes links, so relative paths
// without ".." cannot leave the folder.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <base/bounded_json.h>

#include "commands/dispatch.h"
#include "commands/x_dest.h"
#include "debug/debug_bridge.h"
#include "fuzz_support.h"
#include "startup/startup_args.h"
#include "stores/state_store.h"

namespace {

using namespace quenfel;
using namespace quenfel::fuzz;

constexpr std::string_view kRequestSeparator = "\n====\n";
constexpr std::size_t kMaxRequests = 8;

constexpr std::array<std::string_view, 14> kCommands{
    "file_meta",     "read_chunk", "file_hash",  "save_pdf_bytes", "reveal_file", "print_webview", "startup_files",
    "read_sidecar", "write_sidecar", "load_state", "save_state",   "debug_enabled", "debug_poll",   "debug_report"};

bool is_command(std::string_view name) {
    for (std::string_view command : kCommands) {
        if (command == name) return true;
    }
    return false;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

struct ParsedRequest {
    std::string command;
    std::map<std::string, std::string> headers;
    std::string body;
};

ParsedRequest parse_request(std::string_view text) {
    ParsedRequest parsed;
    std::size_t line_end = text.find('\n');
    parsed.command = std::string(text.substr(0, line_end));
    text = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
    while (!text.empty()) {
        line_end = text.find('\n');
        std::string_view line = text.substr(0, line_end);
        text = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
        if (line.empty()) break;
        std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        // The shell hands header names over in lower case.
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        parsed.headers[name] = std::string(line.substr(colon + 2));
    }
    parsed.body = std::string(text);
    return parsed;
}

bool stays_inside(std::string_view path) {
    if (path.starts_with('/')) return false;
    for (std::string_view component : split(path, "/")) {
        if (component == "..") return false;
    }
    return true;
}

bool paths_stay_inside(const shell::InvokeRequest& request) {
    if (const auto* args = std::get_if<nlohmann::json>(&request.body); args && args->is_object()) {
        for (const char* key : {"path", "pdfPath"}) {
            auto it = args->find(key);
            if (it != args->end() && it->is_string() && !stays_inside(it->get_ref<const std::string&>())) return false;
        }
    }
    if (auto it = request.headers.find("x-dest"); it != request.headers.end()) {
        Result<std::string> destination = decode_x_dest(it->second);
        if (destination && !stays_inside(destination.value())) return false;
    }
    return true;
}

void populate(const fs::path& root) {
    write_file(root / "small.pdf", "%PDF-1.4\n0123456789abcdefghijklmnopqrstuvwxyz\n%%EOF\n");
    write_file(root / "empty.pdf", "");
    fs::create_directories(root / "folder.pdf");
    fs::create_directories(root / "docs");
    write_file(root / "docs" / "read.pdf", "%PDF-1.7\n");
    write_file(root / "docs" / "read.annotations.md", "# 《read.pdf》批注\n<!-- quenfel:meta v1 name=read.pdf -->\n");
    write_file(root / "not-utf8.annotations.md", "\xff\xfe");
}

// Checks the one answer that a handled request must get, in a form the
// shell can send: JSON text that reads back, or a non-empty error text.
void check_answer(const std::string& command, int sends, const std::optional<shell::Response>& response) {
    require(sends == 1, command + " answered " + std::to_string(sends) + " times");
    using Kind = shell::Response::Kind;
    switch (response->kind) {
        case Kind::Json:
            (void)response->json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            break;
        case Kind::JsonText:
            require(nlohmann::json::accept(response->json_text), command + " answered JSON text that does not parse");
            break;
        case Kind::Error:
            require(!response->error.empty(), command + " failed with an empty text");
            break;
        case Kind::Bytes:
            require(command == "read_chunk", command + " answered raw bytes");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& scratch = Scratch::get();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<shell::InvokeRequest> requests;
    for (std::string_view text : split(input, kRequestSeparator)) {
        if (requests.size() == kMaxRequests) break;
        ParsedRequest parsed = parse_request(text);
        shell::InvokeRequest request;
        request.command = parsed.command;
        // The shell's rule: raw bytes for an octet-stream body, otherwise JSON
        // arguments (an empty body is an empty object; a body that is not JSON,
        // or nested too deeply, is answered by the shell itself and never
        // reaches the dispatcher).
        auto type = parsed.headers.find("content-type");
        if (type != parsed.headers.end() && type->second.starts_with("application/octet-stream")) {
            request.body = shell::Bytes(parsed.body.begin(), parsed.body.end());
        } else if (parsed.body.empty()) {
            request.body = nlohmann::json::object();
        } else {
            quenfel::BoundedJson args = quenfel::parse_bounded_json(parsed.body);
            if (!args.ok()) continue;
            request.body = std::move(args.value);
        }
        request.headers = std::move(parsed.headers);
        if (!paths_stay_inside(request)) return -1;
        requests.push_back(std::move(request));
    }

    scratch.reset(populate);
    InlineApp app;
    app.managed().manage(std::make_shared<StartupArgs>(StartupArgs{{"/a.pdf", "quenfel://open?file=%2Fa.pdf&page=2"}, {}, {}}));
    app.managed().manage(std::make_shared<DebugBridge>());
    app.managed().manage(std::make_shared<StateKeeper>());
    auto webview = std::make_shared<NoPrintWebview>();

    for (shell::InvokeRequest& request : requests) {
        int sends = 0;
        std::optional<shell::Response> response;
        request.app = &app;
        request.webview = webview;
        request.reply = shell::Reply([&](shell::Response r) {
            ++sends;
            response = std::move(r);
        });
        const std::string command = request.command;
        const bool handled = handle_invoke(request);
        require(handled == is_command(command), "handled is " + std::to_string(handled) + " for " + command);
        if (handled) check_answer(command, sends, response);
        else require(sends == 0, "a refused command was answered");
    }
    return 0;
}
