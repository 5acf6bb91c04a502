// The application data directory: the user's data folder ($XDG_DATA_HOME,
// or ~/.local/share) joined with the application identifier.
#pragma once

#include <string>
#include <string_view>

#include <base/result.h>

namespace quenfel {

inline constexpr const char* kAppIdentifier = "app.quenfel";

// The fallback store's folder in the application data directory: notes of
// PDFs whose own folder takes no new file, and the old text of a file
// written in place while it is written.
inline constexpr std::string_view kFallbackStoreName = "annotations";

inline std::string fallback_store_folder(const std::string& app_data_dir) {
    return app_data_dir + "/" + std::string(kFallbackStoreName);
}

// Resolves the path only (nothing is created); "unknown path" when there is
// no home folder to put it in.
Result<std::string> resolve_app_data_dir();

}  // namespace quenfel
