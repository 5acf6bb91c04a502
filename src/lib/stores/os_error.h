// The system's error texts in the form the page sees them.
#pragma once

#include <string>
#include <string_view>

#include <shell/shell.h>

namespace quenfel {

// "{description} (os error {number})", e.g. "No such file or directory (os
// error 2)". The description is the C library's untranslated one, so the
// text does not change with the desktop's locale.
std::string system_error_text(int errnum);

// Paths holding a NUL byte are refused with the shell's text.
using shell::has_nul;
using shell::kNulInPathText;

}  // namespace quenfel
