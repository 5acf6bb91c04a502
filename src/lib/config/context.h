// The generated configuration: identity, window, services, permissions and
// the stored page, compiled in at build time.
#pragma once

#include <shell/shell.h>

namespace quenfel {

shell::Context make_generated_context();

}  // namespace quenfel
