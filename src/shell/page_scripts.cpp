#include "page_scripts.h"

namespace shell {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string shell_page_script(std::string_view invoke_key, std::string_view platform) {
    std::string script(page_scripts::page_script);
    // Z85 never yields a quote or a backslash, so the key is safe inside the
    // script's single-quoted literal.
    replace_all(script, "@INVOKE_KEY@", invoke_key);
    replace_all(script, "@PLATFORM@", platform);
    return script;
}

}  // namespace shell
