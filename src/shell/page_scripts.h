// The shell's page scripts, compiled in from page_script.js and
// dialog_page_script.js.
#pragma once

#include <string>
#include <string_view>

namespace shell::page_scripts {

extern const std::string_view page_script;
extern const std::string_view dialog_page_script;

}  // namespace shell::page_scripts

namespace shell {

// The page interface script with the invoke key and platform filled in.
std::string shell_page_script(std::string_view invoke_key, std::string_view platform);

}  // namespace shell
