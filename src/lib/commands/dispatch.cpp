#include "commands/dispatch.h"

namespace quenfel {

// Placeholder until the command table lands: every name is unknown.
bool dispatch_command(shell::InvokeRequest&) { return false; }
bool handle_invoke(shell::InvokeRequest& request) { return dispatch_command(request); }

}  // namespace quenfel
