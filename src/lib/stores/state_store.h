// The persisted state file: one JSON object in "state.json" in the
// application data directory, stored as the page sends it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "stores/kept_aside.h"
#include "stores/result.h"

namespace quenfel {

// Sent to the page when the state file could not be read and was moved
// aside: {path, reason}.
inline constexpr std::string_view kStateKeptAsideEvent = "quenfel://state-kept-aside";

// Creates the data directory (and its parents) and answers the state file's
// path inside it.
Result<std::string> state_file_path(const std::string& app_data_dir);

struct LoadedState {
    nlohmann::json value;
    // Where a state file that could not be read now lies, and why it could not.
    std::optional<KeptAside> kept_aside;
    // The text a save that never finished was replacing.
    std::optional<KeptAside> earlier_text;
};

// The file's object; an empty object when there is no file or it holds
// nothing but white space. A file that cannot be read (a folder in its
// place, no permission, bytes that are not UTF-8), is not one valid JSON
// value, is nested too deeply or holds something other than an object would
// be lost at the next save, so it is moved to a free name beside it first and
// an empty object answered. An error only when it cannot be moved aside.
Result<LoadedState> load_state_file(const std::string& path);

// The first free name of "<path>.unreadable", "<path>.unreadable-2", ...
// the file is moved to; the move never replaces anything.
Result<std::string> move_aside(const std::string& path);

// Compact, keys sorted by bytes, non-ASCII written as UTF-8.
std::string serialize_state(const nlohmann::json& state);

// The latest state the page sent, held for the end of the program: the page
// may be gone by then (its web process ended with the process group, or the
// display closed), so what the program writes last is what it holds. A state
// equal to the one last written is not written again.
class StateKeeper {
public:
    // Replaces the file's content whole (old or new, never a mix).
    Status save(const std::string& path, const nlohmann::json& state);
    // Writes the held state when its last write failed; nothing otherwise.
    void write_unsaved();
    // The file was read (and maybe moved aside): what was written before
    // says nothing about it any more.
    void forget_written();

private:
    std::mutex mutex_;
    std::string path_;
    std::string held_;
    std::string written_;
    bool unsaved_ = false;
};

}  // namespace quenfel
