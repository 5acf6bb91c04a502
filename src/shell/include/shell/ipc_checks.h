// The checks a command request passes before anything runs, kept free of GTK
// so they can be tested on their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

inline constexpr std::string_view kPageScheme = "quenfel-app";
inline constexpr std::string_view kPageOrigin = "quenfel-app://localhost";
inline constexpr std::string_view kIpcPrefix = "/__ipc/";
inline constexpr std::string_view kInvokeKeyHeader = "quenfel-invoke-key";

// Answers to a JSON body that cannot become the command's arguments.
inline constexpr const char* kArgumentsNotJsonText = "the command's arguments are not valid JSON";
inline constexpr const char* kArgumentsTooDeepText = "the command's arguments are nested too deeply";

// Compares in time that does not depend on where the texts differ.
bool invoke_key_matches(std::string_view presented, std::string_view expected);

bool is_ipc_path(std::string_view path);

// The command name of an IPC path ("/__ipc/" + percent-encoded name); nothing
// when the path is not an IPC path or the encoding is broken.
std::optional<std::string> ipc_command_name(std::string_view path);

// What the request looked like when it reached the shell.
struct IpcRequestFacts {
    std::string method;
    std::optional<std::string> invoke_key;  // the key header, if sent
    bool from_main_webview = false;         // sent by the window's own web view
    std::string page_uri;                   // what that web view shows now
    std::optional<std::string> origin;      // the Origin header, if sent
};

// The origins whose pages may send commands: the stored page's, and the
// development server's when one is in use.
struct AllowedOrigins {
    std::string dev_origin;  // empty: no development server
    bool allows(std::string_view origin) const;
};

// The scheme + host (+ port) part of a URI ("http://127.0.0.1:1430"); empty
// when the text has no such part.
std::string origin_of(std::string_view uri);

// True when the request may reach a command; otherwise it is answered 403.
bool ipc_request_allowed(const IpcRequestFacts& facts, std::string_view expected_key,
                         const AllowedOrigins& origins);

// Whether a web view showing this URI shows the stored page: its origin is
// the page scheme's, not the development server's nor any other.
bool shows_stored_page(std::string_view page_uri);

// The same checks for read_chunk answered inside the page's process (no
// request, so no method or Origin header): the key matches and the page
// shown is the stored page. The development server's page is not admitted.
bool in_page_read_allowed(std::optional<std::string_view> presented_key, std::string_view expected_key,
                          std::string_view page_uri);

bool is_service_command(std::string_view command);

// Nothing when the window may call the service command; otherwise the
// permission error text the page receives.
std::optional<std::string> service_permission_error(
    const std::map<std::string, std::vector<std::string>>& permissions,
    const std::string& window_label, std::string_view command);

// The services this shell carries out commands of.
enum class Service { Event, Dialog, Opener, Session };

// "{command} is not supported on this platform".
std::string unsupported_service_text(std::string_view command);

// Where a service command goes: the service that runs it, or the error the
// page receives. A key the window is not granted gets the permission error;
// a granted key this shell does not carry out (the grant holds the shell's
// default sets, most of which the page never calls) is not supported. The
// list of commands carried out lives here alone, so the grant and the
// services cannot drift apart unnoticed.
std::variant<Service, std::string> route_service_command(
    const std::map<std::string, std::vector<std::string>>& permissions,
    const std::string& window_label, std::string_view command);

}  // namespace shell
