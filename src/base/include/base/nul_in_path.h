// A path holding a NUL byte cannot reach the system: it would be cut at the
// NUL and name another file. Such a path fails with this text before any
// file is touched, wherever it is handed in.
#pragma once

#include <string_view>

namespace quenfel {

inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace quenfel
