// XXH3-64 digests (seed 0) as 16 lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenfel {

std::string hex16(std::uint64_t digest);
std::string xxh3_hex(std::string_view bytes);

}  // namespace quenfel
