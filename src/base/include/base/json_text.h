// JSON written out, for the page and for files. A string may hold bytes
// that are not UTF-8 (a file name, a value read from outside): they are
// written as U+FFFD rather than failing the whole value.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quenfel {

// nlohmann::json and nlohmann::ordered_json alike; `indent` as dump() takes
// it (-1: one line).
template <typename Json>
std::string json_text(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quenfel
