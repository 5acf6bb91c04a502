// The command dispatcher: the fourteen application commands.
#pragma once

#include <shell/shell.h>

namespace quenfel {

// True when the name is one of the fourteen commands; the request is then
// answered (now, or later by its task). False leaves it unanswered.
bool dispatch_command(shell::InvokeRequest& request);

}  // namespace quenfel
