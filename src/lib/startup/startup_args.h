// The documents and links named on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenfel {

// The openable arguments of this launch, in the order given. Read-only once
// made; answered by startup_files.
struct StartupArgs {
    std::vector<std::string> args;
};

// Ends with ".pdf" or begins with "quenfel://", byte for byte.
bool is_openable_arg(std::string_view arg);

// argv[0] is skipped; every later openable, valid UTF-8 argument is kept.
StartupArgs collect_startup_args(int argc, char** argv);
std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program);

}  // namespace quenfel
