// Reading a command's arguments from the request body, with the bridge's
// argument-error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <shell/shell.h>

#include "stores/result.h"

namespace quenfel {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& reason);

Result<std::string> read_string_arg(const shell::InvokeRequest& request, const std::string& key);
// Nothing when the body has no such key; otherwise as read_string_arg.
Result<std::optional<std::string>> read_optional_string_arg(const shell::InvokeRequest& request, const std::string& key);
// A JSON integer literal from 0 to 2^64-1; fractions, exponent forms,
// negative numbers and every other type are type errors.
Result<std::uint64_t> read_u64_arg(const std::string& command, const std::string& key,
                                   const shell::InvokeRequest& request);
// Any JSON value, taken as it is.
Result<nlohmann::json> read_json_arg(const shell::InvokeRequest& request, const std::string& key);

}  // namespace quenfel
