// The application data directory: the user's data folder ($XDG_DATA_HOME,
// or ~/.local/share) joined with the application identifier.
#pragma once

#include <string>

#include <base/result.h>

namespace quenfel {

inline constexpr const char* kAppIdentifier = "app.quenfel";

// Resolves the path only (nothing is created); "unknown path" when there is
// no home folder to put it in.
Result<std::string> resolve_app_data_dir();

}  // namespace quenfel
