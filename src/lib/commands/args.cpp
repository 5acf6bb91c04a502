/*
 * Thin adapters that take the command name and body from a shell request and hand them to the
 * shared readers, so commands fail with the same texts and codes as every other caller of those
 * readers.
 */
#include "commands/args.h"

#include <base/command_args.h>

namespace quenfel {

Result<std::string> read_string_arg(const shell::InvokeRequest& request, const std::string& key) {
    return string_argument(request.command, request.body, key);
}

Result<std::optional<std::string>> read_optional_string_arg(const shell::InvokeRequest& request,
                                                            const std::string& key) {
    return optional_string_argument(request.command, request.body, key);
}

// Unlike the other readers here, this one takes the command name from its caller rather than from
// request.command.
Result<std::uint64_t> read_u64_arg(const std::string& command, const std::string& key,
                                   const shell::InvokeRequest& request) {
    return u64_argument(command, request.body, key);
}

Result<nlohmann::json> read_json_arg(const shell::InvokeRequest& request, const std::string& key) {
    return json_argument(request.command, request.body, key);
}

Result<std::optional<nlohmann::json>> read_optional_json_arg(const shell::InvokeRequest& request,
                                                             const std::string& key) {
    return optional_json_argument(request.command, request.body, key);
}

}  // namespace quenfel
