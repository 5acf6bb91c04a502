// The persisted state file: one JSON object in "state.json" in the
// application data directory, stored as the page sends it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/folder_lock.h"
#include "stores/kept_aside.h"
#include <base/result.h>

namespace quenfel {

// Sent to the page when the state file, or a part of it, could not be used
// and was kept aside: {path, reason}, with "earlier": true for the text of a
// save that never finished, "copy": true for a copy of a file still in use.
inline constexpr std::string_view kStateKeptAsideEvent = "quenfel://state-kept-aside";

// Creates the data directory (and its parents) and answers the state file's
// path inside it.
Result<std::string> state_file_path(const std::string& app_data_dir);

struct LoadedState {
    nlohmann::json value;
    // The file's bytes as read; empty when there was none or it went aside.
    std::string text;
    // Where a state file that could not be read now lies, and why it could not.
    std::optional<KeptAside> kept_aside;
    // The text a save that never finished was replacing.
    std::optional<KeptAside> earlier_text;
    // A copy of the whole file, kept because a member the program uses has
    // another type and will be dropped at the next save; the file itself
    // stays in use.
    std::optional<KeptAside> copied_aside;
};

// Every file a read kept aside, for the page to name.
std::vector<KeptAside> kept_files(const LoadedState& loaded);

// The file's object; an empty object when there is no file (only "no such
// file" means that) or it holds nothing but white space. Any other failure
// to examine or open the file is an error (ErrorCode::stat_failed,
// ErrorCode::open_failed): nothing may be saved over a state that was not
// seen. A file that cannot be read (a folder in its place, bytes that are
// not UTF-8), is not one valid JSON value, is nested too deeply or holds
// something other than an object would be lost at the next save, so it is
// moved to a free name beside it first and an empty object answered. A file
// whose known members have the wrong type (misfit_members) is copied aside
// whole, unless its bytes are `copied_before` (kept already), and answered
// as it is. An error when it cannot be moved or copied aside
// (ErrorCode::no_free_name when every name is taken).
Result<LoadedState> load_state_file(const std::string& path, std::string_view copied_before = {});

// The first free name of "<path>.unreadable", "<path>.unreadable-2", ...
// the file is moved to; the move never replaces anything.
Result<std::string> move_aside(const std::string& path);

// Compact, keys sorted by bytes, non-ASCII written as UTF-8.
std::string serialize_state(const nlohmann::json& state);

// This instance's side of the state file. Each save merges the state the
// page sends into the file as it is now (merge_states), under a lock on the
// data folder, so that instances sharing the file add to it and never undo
// each other. The latest state is held for the end of the program: the page
// may be gone by then (its web process ended with the process group, or the
// display closed), so what the program writes last is what it holds, merged
// once more with what others wrote meanwhile.
class StateKeeper {
public:
    StateKeeper() = default;
    // `lock_patience`: how long each load and save waits for the data
    // folder's lock (FolderLock) before it goes on without it.
    explicit StateKeeper(std::chrono::milliseconds lock_patience) : lock_patience_(lock_patience) {}

    // Reads the file for the page (load_state_file). A failure leaves the
    // state unusable, so that nothing is saved over the file, until a load
    // succeeds; a success makes what was read the base of the next save.
    Result<LoadedState> load(const std::string& path);
    // Merges `state`, built by the page from `base` (when absent: from what
    // this keeper last wrote or loaded), into the file and writes the result
    // when it differs from the file's bytes. What the file held that cannot
    // be used goes aside first and is named in `kept`. Refused with
    // ErrorCode::state_unusable after a failed load.
    Status save(const std::string& path, const nlohmann::json& state, const nlohmann::json* base = nullptr,
                std::vector<KeptAside>* kept = nullptr);
    // At the end: the held state merged into the file once more, written when
    // that changes the file (another instance wrote, or a write failed).
    void write_at_end();

private:
    Status write_held(std::vector<KeptAside>* kept);

    std::mutex mutex_;
    std::string path_;
    std::optional<nlohmann::json> held_;
    nlohmann::json held_base_ = nlohmann::json::object();
    // What the page's state is taken to be built from when it sends no base.
    nlohmann::json base_ = nlohmann::json::object();
    bool held_written_ = false;
    // Why this session's state is not saved, after a failed load.
    std::optional<std::string> unusable_;
    // The bytes last copied aside, which are not copied again.
    std::string copied_text_;
    // Whether the data folder's leftovers were dealt with in this run.
    bool tidied_ = false;
    std::chrono::milliseconds lock_patience_ = FolderLock::kPatience;
};

}  // namespace quenfel
