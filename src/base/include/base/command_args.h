// Reading a command's arguments from its body: one reader for the
// application's commands, the shell's own services and the read answered
// inside the page's process, so a missing or mistyped argument is told the
// same way wherever it is sent: its text, with the code
// ErrorCode::invalid_args.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <base/command_body.h>
#include <base/result.h>

namespace quenfel {

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Whether the body is an object holding the key (an optional argument is
// read only when it is there).
bool has_argument(const CommandBody& body, std::string_view key);

// A JSON string, taken whole.
Result<std::string> string_argument(std::string_view command, const CommandBody& body, std::string_view key);
// A JSON integer literal from 0 to 2^64-1; fractions, exponent forms,
// negative numbers and every other type are type errors.
Result<std::uint64_t> u64_argument(std::string_view command, const CommandBody& body, std::string_view key);
// Any JSON value, taken as it is.
Result<nlohmann::json> json_argument(std::string_view command, const CommandBody& body, std::string_view key);

// Arguments that may be left out: nothing when the body has no such key,
// else what the reader above makes of it.
Result<std::optional<std::string>> optional_string_argument(std::string_view command, const CommandBody& body,
                                                            std::string_view key);
Result<std::optional<nlohmann::json>> optional_json_argument(std::string_view command, const CommandBody& body,
                                                             std::string_view key);

}  // namespace quenfel
