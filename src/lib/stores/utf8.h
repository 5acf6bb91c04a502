// UTF-8 validation with the position and length of the first bad sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenfel {

struct Utf8Error {
    std::size_t valid_up_to = 0;
    // Bytes of the invalid sequence; empty when the text ends in the middle
    // of a sequence.
    std::optional<std::size_t> error_len;
};

std::optional<Utf8Error> find_utf8_error(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes).has_value(); }

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string describe_utf8_error(const Utf8Error& error);

// Reading a file as text fails with this when its bytes are not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

}  // namespace quenfel
