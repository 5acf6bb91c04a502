#pragma once

#include <string>
#include <vector>

namespace shell {

// Puts the script-engine settings the web process takes from the
// environment it starts in into ours, except where the user set one.
void tune_script_engine();

// The settings tune_script_engine put there itself: programs we start for
// the user (a browser for a link, a file manager) are started without them.
std::vector<std::string> script_engine_settings_we_set();

}  // namespace shell
