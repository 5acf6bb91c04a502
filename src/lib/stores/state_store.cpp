#include "stores/state_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <shell/bounded_json.h>

#include "stores/file_io.h"
#include "stores/os_error.h"

namespace quenfel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kAsideNames = 100;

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

Result<std::string> move_aside(const std::string& path) {
    for (int n = 1; n <= kAsideNames; ++n) {
        const std::string name = path + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
        const int error = rename_without_replacing(path, name);
        if (error == 0) return name;
        if (error != EEXIST && error != ENOTEMPTY) return fail(system_error_text(error));
    }
    return fail("no free name beside " + path);
}

Result<LoadedState> load_state_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LoadedState{nlohmann::json::object(), std::nullopt};
    nlohmann::json value = nlohmann::json::object();
    std::optional<std::string> reason;
    Result<std::string> text = read_text_file(path);
    if (!text) {
        reason = text.error();
    } else {
        const std::string_view body = without_marks(text.value());
        // A file with nothing in it holds nothing to keep.
        if (only_white_space(body)) return LoadedState{nlohmann::json::object(), std::nullopt};
        reason = unusable_reason(body, value);
    }
    if (!reason) return LoadedState{std::move(value), std::nullopt};
    Result<std::string> kept = move_aside(path);
    if (!kept) return fail(*reason + "; it could not be moved aside: " + kept.error());
    return LoadedState{nlohmann::json::object(), KeptAside{kept.value(), *reason}};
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
    Status written = replace_file_contents(path_, held_);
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
    if (replace_file_contents(path_, held_)) {
        written_ = held_;
        unsaved_ = false;
    }
}

}  // namespace quenfel
