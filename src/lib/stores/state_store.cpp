#include "stores/state_store.h"

#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include <base/bounded_json.h>
#include <base/json_text.h>

#include "stores/app_data_dir.h"
#include "stores/file_descriptor.h"
#include "stores/file_io.h"
#include "stores/folder_lock.h"
#include "stores/in_place_write.h"
#include "stores/open_folder.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/readable_file.h"
#include "stores/state_merge.h"
#include "stores/utf8.h"

namespace quenfel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the state file keeps its old text while it is written in place: the
// Where the state file keeps its old text while it is written in place: the
// fallback store beside it (the state file lies in the application data
// directory), which the data folder's own permissions do not govern (the
// in-place road is taken when that folder takes no new file).
std::string state_keep_folder(const std::string& path) { return unfinished_writes_folder(parent_folder(path)); }

std::string_view without_marks(std::string_view text) {
    while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return text;
}

bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// Why a state text is no state object, or nothing when it is one.
std::optional<std::string> unusable_reason(std::string_view text, nlohmann::json& value) {
    quenfel::BoundedJson parsed = quenfel::parse_bounded_json(text);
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
    return json_text(state);
}

Result<std::string> move_aside(const std::string& path) { return move_to_free_name(path, path + ".unreadable"); }

namespace {

// What the file holds that the state cannot use is either moved out of the
// way (a load: the page starts afresh) or copied (a save: the file is
// written over next, and a link in its place must stay a link).
enum class Unusable { move_aside, copy_aside };

std::string kept_name(const std::string& path) { return path + ".unreadable"; }

// The file's bytes, or why they cannot be state text.
struct ReadText {
    Result<std::string> text;
    // The bytes, as far as they could be read, to copy aside.
    std::optional<std::string> bytes;
};

ReadText read_for(const std::string& path, Unusable how) {
    if (how == Unusable::move_aside) return {read_text_file(path), std::nullopt};
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes) return {bytes.failure(), std::nullopt};
    if (bytes.value().find('\0') != std::string::npos) return {fail(not_text_file_text(path)), bytes.value()};
    if (!is_valid_utf8(bytes.value())) return {fail(std::string(kNotUtf8Text)), bytes.value()};
    return {bytes.value(), bytes.value()};
}

Result<LoadedState> read_existing_state_file(const std::string& path, Unusable how, std::string_view copied_before) {
    ReadText read = read_for(path, how);
    LoadedState loaded{nlohmann::json::object(), "", std::nullopt, std::nullopt, std::nullopt};
    std::optional<std::string> reason;
    if (!read.text) {
        reason = read.text.error();
    } else {
        const std::string_view body = without_marks(read.text.value());
        // A file with nothing in it holds nothing to keep.
        if (only_white_space(body)) {
            loaded.text = read.text.value();
            return loaded;
        }
        reason = unusable_reason(body, loaded.value);
    }
    if (!reason) {
        loaded.text = std::move(read.text.value());
        const std::string misfits = misfit_members(loaded.value);
        if (misfits.empty() || loaded.text == copied_before) return loaded;
        Result<std::string> copy = copy_to_free_name(loaded.text, kept_name(path));
        if (!copy) return Failure{misfits + "; a copy could not be kept aside: " + copy.error(), copy.code()};
        loaded.copied_aside = KeptAside{copy.value(), misfits};
        return loaded;
    }
    loaded.value = nlohmann::json::object();
    if (how == Unusable::copy_aside) {
        // A folder, pipe or device is nothing a write replaces: the write
        // itself refuses it, with its own reason.
        if (!read.text && read.text.code() == ErrorCode::not_a_file) return loaded;
        if (!read.bytes) return Failure{*reason + "; it could not be copied aside", read.text.code()};
        if (*read.bytes == copied_before) return loaded;
        Result<std::string> copy = copy_to_free_name(*read.bytes, kept_name(path));
        if (!copy) return Failure{*reason + "; it could not be copied aside: " + copy.error(), copy.code()};
        loaded.text = std::move(*read.bytes);
        loaded.copied_aside = KeptAside{copy.value(), *reason};
        return loaded;
    }
    Result<std::string> kept = move_aside(path);
    if (!kept) return Failure{*reason + "; it could not be moved aside: " + kept.error(), kept.code()};
    loaded.kept_aside = KeptAside{kept.value(), *reason};
    return loaded;
}

// Only "no such file" is no state. Anything else that stops the file from
// being examined or opened (an unsearchable folder, no permission, a loop of
// links) hides a state that may well be there.
std::optional<Failure> cannot_examine(const std::string& path, bool& missing) {
    missing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::nullopt;
        }
        return fail(ErrorCode::stat_failed, system_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid()) return std::nullopt;
    if (errno == ENOENT) {
        missing = true;
        return std::nullopt;
    }
    return fail(ErrorCode::open_failed, system_error_text(errno));
}

Result<LoadedState> read_state_file(const std::string& path, Unusable how, std::string_view copied_before) {
    bool missing = false;
    if (std::optional<Failure> failure = cannot_examine(path, missing)) return *failure;
    if (missing) return LoadedState{nlohmann::json::object(), "", std::nullopt, std::nullopt, std::nullopt};
    // Looked for before the file may be moved aside: the copy belongs to
    // the text there now, whatever becomes of it.
    // A save that a crash interrupted is finished before the file is read.
    std::optional<KeptAside> unfinished = finish_unfinished_write(state_keep_folder(path), path);
    std::optional<KeptAside> earlier = keep_interrupted_copy(state_keep_folder(path), path);
    Result<LoadedState> loaded = read_existing_state_file(path, how, copied_before);
    if (loaded) loaded.value().earlier_text = earlier ? std::move(earlier) : std::move(unfinished);
    return loaded;
}

}  // namespace

std::vector<KeptAside> kept_files(const LoadedState& loaded) {
    std::vector<KeptAside> kept;
    for (const std::optional<KeptAside>* file : {&loaded.kept_aside, &loaded.earlier_text, &loaded.copied_aside}) {
        if (*file) kept.push_back(**file);
    }
    return kept;
}

Result<LoadedState> load_state_file(const std::string& path, std::string_view copied_before) {
    return read_state_file(path, Unusable::move_aside, copied_before);
}

namespace {

// The leftovers of saves that a crash or a kill ended: their temporary
// files go, and writes made in place are finished from what they kept.
// Once per run, at the first load (the page's start).
void tidy_data_folder(const std::string& data_folder) {
    for (const std::string& folder : {data_folder, unfinished_writes_folder(data_folder)}) {
        if (Result<OpenFolder> open = open_folder(folder)) remove_unfinished_temporaries(open.value());
    }
    (void)finish_unfinished_writes(unfinished_writes_folder(data_folder));
}

}  // namespace

Result<LoadedState> StateKeeper::load(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tidied_) {
        tidied_ = true;
        FolderLock folder(parent_folder(path), lock_patience_);
        tidy_data_folder(parent_folder(path));
    }
    // A state whose write failed goes in first, so the page that loads now
    // (a new page after the old one ended) starts from it.
    if (held_ && !held_written_ && !unusable_ && path == path_) (void)write_held(nullptr);
    path_ = path;
    held_.reset();
    held_written_ = false;
    FolderLock folder(parent_folder(path), lock_patience_);
    Result<LoadedState> loaded = load_state_file(path, copied_text_);
    if (!loaded) {
        unusable_ = loaded.error();
        return loaded;
    }
    unusable_.reset();
    if (loaded.value().copied_aside) copied_text_ = loaded.value().text;
    base_ = loaded.value().value;
    return loaded;
}

Status StateKeeper::save(const std::string& path, const nlohmann::json& state, const nlohmann::json* base,
                         std::vector<KeptAside>* kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unusable_) {
        return fail(ErrorCode::state_unusable,
                    "the state file could not be read (" + *unusable_ + "), so nothing is saved over it");
    }
    path_ = path;
    held_ = state;
    held_base_ = base ? *base : base_;
    held_written_ = false;
    return write_held(kept);
}

Status StateKeeper::write_held(std::vector<KeptAside>* kept) {
    FolderLock folder(parent_folder(path_), lock_patience_);
    Result<LoadedState> theirs = read_state_file(path_, Unusable::copy_aside, copied_text_);
    if (!theirs) return theirs.failure();
    if (theirs.value().copied_aside) copied_text_ = theirs.value().text;
    if (kept) *kept = kept_files(theirs.value());
    const std::string text = serialize_state(merge_states(*held_, held_base_, theirs.value().value));
    if (text != theirs.value().text) {
        if (Status written = replace_file_contents(path_, text, state_keep_folder(path_)); !written) return written;
    }
    held_written_ = true;
    held_base_ = *held_;
    base_ = *held_;
    return ok_status();
}

void StateKeeper::write_at_end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_ || unusable_) return;
    (void)write_held(nullptr);
}

}  // namespace quenfel
