// The system's languages as the web view's preferred languages.
#pragma once

#include <string>
#include <vector>

namespace shell {

// From the locale names GLib reports ("zh_TW.UTF-8", "zh_TW", "zh", "C"):
// encoding and modifier dropped, "_" turned into "-", "C" and "POSIX"
// skipped, each tag once, in the given order.
std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names);

}  // namespace shell
