// The system's error texts in the form the page sees them.
#pragma once

#include <string>
#include <string_view>

namespace quenfel {

// "{description} (os error {number})", e.g. "No such file or directory (os
// error 2)". The description is the C library's untranslated one, so the
// text does not change with the desktop's locale.
std::string system_error_text(int errnum);

// A path holding a NUL byte cannot reach the system; it fails with this text
// before any file is touched.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace quenfel
