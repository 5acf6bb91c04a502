// The documents and links named on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenfel {

// The openable arguments of this launch, in the order given, paths made
// absolute. Read-only once made; answered by startup_files.
struct StartupArgs {
    std::vector<std::string> args;
};

// Ends with ".pdf" in any letter case, begins with "quenfel://" (byte for
// byte), or is a "file:" URI.
bool is_openable_arg(std::string_view arg);

// argv[0] is skipped; every later openable argument is kept: a link as it
// stands, a file URI as its local path (dropped when it names none), any
// other path made absolute against cwd (the launch's working directory);
// dropped when the result is not valid UTF-8.
StartupArgs collect_startup_args(int argc, char** argv, std::string_view cwd);
std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program,
                                       std::string_view cwd);

}  // namespace quenfel
