#include "startup/absolute_path.h"

namespace quenfel {

std::string absolute_launch_path(std::string_view arg, std::string_view cwd) {
    // Links carry their own path; an absolute path already means one file.
    if (arg.starts_with("quenfel://") || arg.starts_with("/")) return std::string(arg);
    // Without a directory to resolve against, guessing one would open
    // another file than the one meant.
    if (!cwd.starts_with("/")) return std::string(arg);
    std::string joined(cwd);
    while (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
    while (!arg.empty()) {
        const std::size_t slash = arg.find('/');
        const std::string_view segment = arg.substr(0, slash);
        arg = slash == std::string_view::npos ? std::string_view{} : arg.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (!joined.ends_with('/')) joined += '/';
        joined += segment;
    }
    return joined;
}

}  // namespace quenfel
