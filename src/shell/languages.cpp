/*
 * Turns locale names into language tags: "pt_BR.UTF-8@euro" becomes "pt-BR". Empty, C and POSIX
 * names are dropped, and a repeated tag keeps only its first place.
 */
#include <shell/languages.h>

#include <algorithm>

namespace shell {

std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> tags;
    for (std::string name : locale_names) {
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") continue;
        std::replace(name.begin(), name.end(), '_', '-');
        if (std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
    }
    return tags;
}

}  // namespace shell
