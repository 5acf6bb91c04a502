// The persisted state file: one JSON value in "state.json" in the
// application data directory. The value is stored as the page sends it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stores/result.h"

namespace quenfel {

// Creates the data directory (and its parents) and answers the state file's
// path inside it.
Result<std::string> state_file_path(const std::string& app_data_dir);

// The file's value; an empty object when there is no file or its content is
// not one valid JSON value. Reading errors (a folder in its place, bytes
// that are not UTF-8) are answered as errors.
Result<nlohmann::json> load_state_file(const std::string& path);
Status save_state_file(const std::string& path, const nlohmann::json& state);

// Strict JSON with any number of leading U+FEFF skipped and nesting up to
// shell::kMaxJsonDepth; anything else gives an empty object.
nlohmann::json parse_state_text(std::string_view text);

// Compact, keys sorted by bytes, non-ASCII written as UTF-8.
std::string serialize_state(const nlohmann::json& state);

}  // namespace quenfel
