// The system's error texts in the form the page sees them.
#pragma once

#include <string>

namespace quenfel {

// "{description} (os error {number})", e.g. "No such file or directory (os
// error 2)". The description is the C library's untranslated one, so the
// text does not change with the desktop's locale.
std::string system_error_text(int errnum);

}  // namespace quenfel
