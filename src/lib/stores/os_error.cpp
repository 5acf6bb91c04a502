#include "stores/os_error.h"

#include <cstring>

namespace quenfel {

std::string system_error_text(int errnum) {
    // strerror() follows LC_MESSAGES once GTK has called setlocale; the page
    // is promised the C library's own English wording.
    const char* description = strerrordesc_np(errnum);
    std::string text = description ? description : "Unknown error " + std::to_string(errnum);
    return text + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace quenfel
