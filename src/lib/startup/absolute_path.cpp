#include "startup/absolute_path.h"

#include <filesystem>

namespace quenfel {

std::string absolute_launch_path(std::string_view arg, std::string_view cwd) {
    // Links carry their own path; an absolute path already means one file.
    if (arg.starts_with("quenfel://") || arg.starts_with("/")) return std::string(arg);
    // Without a directory to resolve against, guessing one would open
    // another file than the one meant.
    if (!cwd.starts_with("/")) return std::string(arg);
    // Lexical, like the shell the user typed into: "notes/../a.pdf" is the
    // a.pdf beside notes, whatever notes links to.
    std::string joined = (std::filesystem::path(cwd) / std::filesystem::path(arg)).lexically_normal().string();
    if (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
    return joined;
}

}  // namespace quenfel
