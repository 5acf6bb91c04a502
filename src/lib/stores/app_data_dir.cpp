/*
 * Builds the application data path from XDG_DATA_HOME, or else from the home folder plus
 * ".local/share"; the home folder comes from HOME, then from the password entry for the real user
 * id.
 */
#include "stores/app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quenfel {
namespace {

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

Result<std::string> resolve_app_data_dir() {
    std::string data_home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        data_home = xdg;
    } else {
        std::string home = home_folder();
        if (home.empty()) return fail("unknown path");
        data_home = home + "/.local/share";
    }
    // data_home is never empty here, so back() is defined; an XDG_DATA_HOME of "/d/" gives
    // "/d/app.quenfel", with no doubled slash.
    if (data_home.back() != '/') data_home += '/';
    return data_home + kAppIdentifier;
}

}  // namespace quenfel
