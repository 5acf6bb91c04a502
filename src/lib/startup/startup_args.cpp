#include "startup/startup_args.h"

#include <shell/shell.h>

#include "startup/absolute_path.h"

namespace quenfel {

bool is_openable_arg(std::string_view arg) {
    return arg.ends_with(".pdf") || arg.starts_with("quenfel://");
}

std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program,
                                       std::string_view cwd) {
    std::vector<std::string> openable;
    for (const auto& arg : argv_without_program) {
        if (!is_openable_arg(arg)) continue;
        // Made absolute here, against the folder this launch was started in:
        // the page only knows the running instance's folder, and recents,
        // positions and tabs need one name per file.
        std::string path = absolute_launch_path(arg, cwd);
        // The list holds texts: an argument that is not valid UTF-8 cannot be
        // handed to the page and is dropped like any other unusable one.
        if (!shell::is_valid_utf8(path)) continue;
        openable.push_back(std::move(path));
    }
    return openable;
}

StartupArgs collect_startup_args(int argc, char** argv, std::string_view cwd) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return StartupArgs{openable_args(args, cwd)};
}

}  // namespace quenfel
