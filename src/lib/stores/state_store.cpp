#include "stores/state_store.h"

#include <sys/stat.h>

#include <cstdio>

#include <shell/bounded_json.h>

#include "stores/file_io.h"
#include "stores/in_place_write.h"
#include "stores/path_names.h"

namespace quenfel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the state file keeps its old text while it is written in place: the
// store "annotations" beside it, which the data folder's own permissions do
// not govern (the in-place road is taken when that folder takes no new file).
std::string state_keep_folder(const std::string& path) { return parent_folder(path) + "/annotations"; }

std::string_view without_marks(std::string_view text) {
    while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return text;
}

bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// Why a state text is no state object, or nothing when it is one.
std::optional<std::string> unusable_reason(std::string_view text, nlohmann::json& value) {
    shell::BoundedJson parsed = shell::parse_bounded_json(text);
    if (parsed.too_deep) return "nested too deeply";
    if (!parsed.ok()) return "not valid JSON";
    if (!parsed.value.is_object()) return "not a JSON object";
    value = std::move(parsed.value);
    return std::nullopt;
}

}  // namespace

Result<std::string> state_file_path(const std::string& app_data_dir) {
    if (Status made = create_dir_all(app_data_dir); !made) return fail(made.error());
    return app_data_dir + "/state.json";
}

std::string serialize_state(const nlohmann::json& state) {
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> move_aside(const std::string& path) { return move_to_free_name(path, path + ".unreadable"); }

namespace {

Result<LoadedState> load_existing_state_file(const std::string& path, const Result<std::string>& text) {
    nlohmann::json value = nlohmann::json::object();
    std::optional<std::string> reason;
    if (!text) {
        reason = text.error();
    } else {
        const std::string_view body = without_marks(text.value());
        // A file with nothing in it holds nothing to keep.
        if (only_white_space(body)) return LoadedState{nlohmann::json::object(), std::nullopt, std::nullopt};
        reason = unusable_reason(body, value);
    }
    if (!reason) return LoadedState{std::move(value), std::nullopt, std::nullopt};
    Result<std::string> kept = move_aside(path);
    if (!kept) return fail(*reason + "; it could not be moved aside: " + kept.error());
    return LoadedState{nlohmann::json::object(), KeptAside{kept.value(), *reason}, std::nullopt};
}

}  // namespace

Result<LoadedState> load_state_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LoadedState{nlohmann::json::object(), std::nullopt, std::nullopt};
    // Looked for before the file may be moved aside: the copy belongs to
    // the text there now, whatever becomes of it.
    std::optional<KeptAside> earlier = keep_interrupted_copy(state_keep_folder(path), path);
    Result<LoadedState> loaded = load_existing_state_file(path, read_text_file(path));
    if (loaded) loaded.value().earlier_text = std::move(earlier);
    return loaded;
}

Status StateKeeper::save(const std::string& path, const nlohmann::json& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text = serialize_state(state);
    if (path == path_ && text == written_) {
        unsaved_ = false;
        held_ = std::move(text);
        return ok_status();
    }
    path_ = path;
    held_ = std::move(text);
    Status written = replace_file_contents(path_, held_, state_keep_folder(path_));
    unsaved_ = !written;
    if (written) written_ = held_;
    else written_.clear();
    return written;
}

void StateKeeper::forget_written() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.clear();
}

void StateKeeper::write_unsaved() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unsaved_) return;
    if (replace_file_contents(path_, held_, state_keep_folder(path_))) {
        written_ = held_;
        unsaved_ = false;
    }
}

}  // namespace quenfel
