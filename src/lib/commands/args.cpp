#include "commands/args.h"

#include <shell/command_args.h>

namespace quenfel {
namespace {

template <typename T>
Result<T> taken(shell::Argument<T> argument) {
    if (!argument) return fail(ErrorCode::invalid_args, std::move(argument.error));
    return std::move(*argument.value);
}

}  // namespace

Result<std::string> read_string_arg(const shell::InvokeRequest& request, const std::string& key) {
    return taken(shell::string_argument(request.command, request.body, key));
}

Result<std::optional<std::string>> read_optional_string_arg(const shell::InvokeRequest& request,
                                                            const std::string& key) {
    if (!shell::has_argument(request.body, key)) return std::optional<std::string>();
    Result<std::string> value = read_string_arg(request, key);
    if (!value) return value.failure();
    return std::optional<std::string>(std::move(value).value());
}

Result<std::uint64_t> read_u64_arg(const std::string& command, const std::string& key,
                                   const shell::InvokeRequest& request) {
    return taken(shell::u64_argument(command, request.body, key));
}

Result<nlohmann::json> read_json_arg(const shell::InvokeRequest& request, const std::string& key) {
    return taken(shell::json_argument(request.command, request.body, key));
}

Result<std::optional<nlohmann::json>> read_optional_json_arg(const shell::InvokeRequest& request,
                                                             const std::string& key) {
    if (!shell::has_argument(request.body, key)) return std::optional<nlohmann::json>();
    Result<nlohmann::json> value = read_json_arg(request, key);
    if (!value) return value.failure();
    return std::optional<nlohmann::json>(std::move(value).value());
}

}  // namespace quenfel
