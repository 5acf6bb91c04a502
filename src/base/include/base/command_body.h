// What a command from the page carries: the JSON arguments object, or the
// raw bytes the page sent.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenfel {

using Bytes = std::vector<std::uint8_t>;
using CommandBody = std::variant<nlohmann::json, Bytes>;

}  // namespace quenfel
