// A launch's command line as GApplication carries it from one process to
// the running instance.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace shell {

// argv with "--" put right after the program path, for g_application_run.
// GApplication acts on options of its own (--gapplication-service takes the
// program into service mode, where it shows no window) before it hands the
// arguments on; behind "--" it hands every argument on as it stands, so no
// argument changes how the program runs. The result points into argv.
std::vector<char*> with_options_ended(int argc, char** argv);

// The arguments of a launch as its user gave them, the program path first:
// the "--" of with_options_ended is left out.
std::vector<std::string> launch_arguments(GApplicationCommandLine* command_line);

// The activation token (Wayland) or start-up id (X11) the launch came with,
// which lets the running instance take the focus; empty when there is none.
std::string launch_activation_id(GApplicationCommandLine* command_line);

}  // namespace shell
