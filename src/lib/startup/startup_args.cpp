#include "startup/startup_args.h"

#include <shell/shell.h>

namespace quenfel {

bool is_openable_arg(std::string_view arg) {
    return arg.ends_with(".pdf") || arg.starts_with("quenfel://");
}

std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program) {
    std::vector<std::string> openable;
    for (const auto& arg : argv_without_program) {
        // The list holds texts: an argument that is not valid UTF-8 cannot be
        // handed to the page and is dropped like any other unusable one.
        if (!shell::is_valid_utf8(arg)) continue;
        if (is_openable_arg(arg)) openable.push_back(arg);
    }
    return openable;
}

StartupArgs collect_startup_args(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return StartupArgs{openable_args(args)};
}

}  // namespace quenfel
