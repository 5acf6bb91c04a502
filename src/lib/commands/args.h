// Reading a command's arguments from the request body with the shell's one
// argument reader; a missing or mistyped argument fails with its text and
// the code ErrorCode::invalid_args.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <shell/shell.h>

#include <base/result.h>

namespace quenfel {

Result<std::string> read_string_arg(const shell::InvokeRequest& request, const std::string& key);
// An argument that may be left out: nothing when the body has no such key.
Result<std::optional<std::string>> read_optional_string_arg(const shell::InvokeRequest& request,
                                                            const std::string& key);
// A JSON integer literal from 0 to 2^64-1; fractions, exponent forms,
// negative numbers and every other type are type errors.
Result<std::uint64_t> read_u64_arg(const std::string& command, const std::string& key,
                                   const shell::InvokeRequest& request);
// Any JSON value, taken as it is.
Result<nlohmann::json> read_json_arg(const shell::InvokeRequest& request, const std::string& key);
// Any JSON value that may be left out: nothing when the body has no such key.
Result<std::optional<nlohmann::json>> read_optional_json_arg(const shell::InvokeRequest& request,
                                                             const std::string& key);

}  // namespace quenfel
