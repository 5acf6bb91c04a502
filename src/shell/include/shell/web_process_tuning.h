#pragma once

#include <string>
#include <vector>

namespace shell {

// Puts the settings the web process takes from the environment it starts in
// into ours, except where the user set one. `dri_dir` is where the machine's
// GPU devices would be.
void tune_web_process(const std::string& dri_dir = "/dev/dri");

// The settings tune_web_process put there itself: programs we start for the
// user (a browser for a link, a file manager) are started without them.
std::vector<std::string> web_process_settings_we_set();

}  // namespace shell
