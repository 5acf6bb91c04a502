// A byte string shown to a person: a file name need not be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quenfel {

// The bytes with every one that is not part of valid UTF-8 written as
// "\xHH" (two uppercase hexadecimal digits); valid text stays as it is.
std::string escaped_bytes(std::string_view bytes);

}  // namespace quenfel
