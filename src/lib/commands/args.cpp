#include "commands/args.h"

#include <shell/command_args.h>

namespace quenfel {
namespace {

template <typename T>
Result<T> taken(shell::Argument<T> argument) {
    if (!argument) return fail(ErrorCode::invalid_args, std::move(argument.error));
    return std::move(*argument.value);
}

// Nothing when the body has no such key; otherwise what `read` makes of it.
template <typename T>
Result<std::optional<T>> optional_arg(const shell::InvokeRequest& request, const std::string& key,
                                      Result<T> (*read)(const shell::InvokeRequest&, const std::string&)) {
    if (!shell::has_argument(request.body, key)) return std::optional<T>();
    Result<T> value = read(request, key);
    if (!value) return value.failure();
    return std::optional<T>(std::move(value).value());
}

}  // namespace

Result<std::string> read_string_arg(const shell::InvokeRequest& request, const std::string& key) {
    return taken(shell::string_argument(request.command, request.body, key));
}

Result<std::optional<std::string>> read_optional_string_arg(const shell::InvokeRequest& request,
                                                            const std::string& key) {
    return optional_arg(request, key, read_string_arg);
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
    return optional_arg(request, key, read_json_arg);
}

}  // namespace quenfel
