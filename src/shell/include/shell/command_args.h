// Reading a command's arguments from its body: one reader for the
// application's commands, the shell's own services and the read answered
// inside the page's process, so a missing or mistyped argument is told the
// same way wherever it is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <shell/shell.h>

namespace shell {

using CommandBody = std::variant<nlohmann::json, Bytes>;

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// An argument's value, or the argument error's text.
template <typename T>
struct Argument {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// Whether the body is an object holding the key (an optional argument is
// read only when it is there).
bool has_argument(const CommandBody& body, std::string_view key);

// A JSON string, taken whole.
Argument<std::string> string_argument(std::string_view command, const CommandBody& body, std::string_view key);
// A JSON integer literal from 0 to 2^64-1; fractions, exponent forms,
// negative numbers and every other type are type errors.
Argument<std::uint64_t> u64_argument(std::string_view command, const CommandBody& body, std::string_view key);
// Any JSON value, taken as it is.
Argument<nlohmann::json> json_argument(std::string_view command, const CommandBody& body, std::string_view key);

}  // namespace shell
