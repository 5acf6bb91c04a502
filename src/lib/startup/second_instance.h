// Routing of a second launch's arguments to the running instance.
#pragma once

#include <string>
#include <vector>

#include <shell/shell.h>

namespace quenfel {

void on_second_instance(shell::App& app, std::vector<std::string> argv, std::string cwd);

}  // namespace quenfel
