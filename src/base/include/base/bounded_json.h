// JSON that comes from outside the program (command bodies, the state file,
// the fallback store's index) is read with one nesting limit. nlohmann::json
// copies and writes out values recursively, so a value nested 100,000 levels
// deep would exhaust the stack the first time it is copied or dumped; such a
// value is refused while parsing and never built. Everything the program
// holds is then at most kMaxJsonDepth levels deep, which bounds the
// recursion of every later copy and dump (the library's destructor is
// iterative).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quenfel {

// Arrays and objects nested inside one another, the outermost counting as 1.
inline constexpr int kMaxJsonDepth = 128;

struct BoundedJson {
    nlohmann::json value;   // discarded when the text was refused
    bool too_deep = false;  // refused for its nesting, not its syntax
    bool ok() const { return !value.is_discarded(); }
};

// Strict JSON: one value, white space around it, nothing after it, no
// comments; an object holding a key twice keeps the later member.
BoundedJson parse_bounded_json(std::string_view text);

}  // namespace quenfel
