#include "stores/sidecar_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include <shell/bounded_json.h>

#include "stores/file_io.h"
#include "stores/in_place_write.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/sidecar_entry.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

constexpr std::string_view kSidecarSuffix = ".annotations.md";
constexpr std::string_view kUnreadableIndexSuffix = ".unreadable";

// The fallback copy took over from the adjacent text it records here (its
// digest, or kNoAdjacentFile), because that file could not be written. It is
// the sidecar only while the adjacent file still holds that text; once an
// owner, a sync tool or another program has changed it, the page is given
// both and keeps the adjacent text with the entries only the copy holds.
// File times say nothing here: clocks run ahead, sync tools keep old times.
constexpr std::string_view kBasedOnSuffix = ".based-on";
constexpr std::string_view kNoAdjacentFile = "none";
// A copy whose entries went into a later write next to the PDF is kept under
// this name, out of the way of reads.
constexpr std::string_view kReplacedSuffix = ".replaced";

// The store, where a file written in place keeps its old text meanwhile;
// nothing when there is no data directory.
std::string keep_folder_of(const Result<std::string>& app_data_dir) {
    return app_data_dir ? app_data_dir.value() + "/annotations" : std::string();
}

// What an interrupted save of a file read now left, kept for the answer.
void note_interrupted_save(const Result<std::string>& app_data_dir, const std::string& target,
                           std::vector<KeptAside>& kept) {
    if (std::optional<KeptAside> earlier = keep_interrupted_copy(keep_folder_of(app_data_dir), target)) {
        kept.push_back(std::move(*earlier));
    }
}

// A file that cannot be read is refused as before; the refusal says where
// its earlier text lies.
std::string with_kept_copies(std::string error, const std::vector<KeptAside>& kept) {
    for (const KeptAside& copy : kept) error += "; " + copy.reason + ", kept at " + copy.path;
    return error;
}

std::optional<std::string> existing_fallback_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path) {
    if (!app_data_dir) return std::nullopt;
    std::string fallback = app_data_dir.value() + "/annotations/" + fallback_file_name(pdf_path);
    struct stat st {};
    if (::stat(fallback.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return fallback;
}

// Nothing is read from a name that is no notes file: such a copy keeps no
// record, and is never read in preference.
std::string adjacent_text_digest(const std::string& adjacent) {
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    if (entry.kind == SidecarEntry::Kind::none) return std::string(kNoAdjacentFile);
    if (entry.kind == SidecarEntry::Kind::unusable) return std::string();
    Result<std::string> text = read_text_file(entry.target);
    return text ? xxh3_hex(text.value()) : std::string();
}

// Which copy a read answers with, the adjacent text being `adjacent_text`.
// A copy that cannot be read is passed over: the adjacent text stands.
SidecarContent choose_sidecar_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path,
                                   std::string adjacent, std::string adjacent_text) {
    std::optional<std::string> fallback = existing_fallback_copy(app_data_dir, pdf_path);
    if (!fallback) return SidecarContent{std::move(adjacent_text), std::move(adjacent), std::nullopt};
    Result<std::string> fallback_text = read_text_file(*fallback);
    if (!fallback_text) return SidecarContent{std::move(adjacent_text), std::move(adjacent), std::nullopt};
    Result<std::string> based_on = read_text_file(*fallback + std::string(kBasedOnSuffix));
    if (based_on && based_on.value() == xxh3_hex(adjacent_text)) {
        return SidecarContent{std::move(fallback_text).value(), *fallback, std::nullopt};
    }
    return SidecarContent{std::move(adjacent_text), std::move(adjacent), std::move(fallback_text).value()};
}

// Every text the page writes carries the entries of the copy it read, so a
// write next to the PDF supersedes the fallback copy; left in place, entries
// deleted since would come back from it.
void set_aside_fallback_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path) {
    std::optional<std::string> fallback = existing_fallback_copy(app_data_dir, pdf_path);
    if (!fallback) return;
    const std::string replaced = *fallback + std::string(kReplacedSuffix);
    if (std::rename(fallback->c_str(), replaced.c_str()) == 0) {
        std::remove((*fallback + std::string(kBasedOnSuffix)).c_str());
    }
}

// Anything unreadable or not a JSON object counts as an empty index; it is
// a record for people and tools, never consulted to find a file. An index
// nested too deeply to be read cannot keep its entries through a rewrite,
// yet they may be someone's: it is moved aside to "index.json.unreadable"
// and a fresh index begins. Nothing when it cannot be moved (such a file is
// already there): the index is then left as it is.
std::optional<nlohmann::json> read_sidecar_index(const std::string& index_path) {
    Result<std::string> text = read_text_file(index_path);
    if (!text) return nlohmann::json::object();
    shell::BoundedJson index = shell::parse_bounded_json(text.value());
    if (index.too_deep) {
        const std::string aside = index_path + std::string(kUnreadableIndexSuffix);
        if (rename_without_replacing(index_path, aside) != 0) return std::nullopt;
        return nlohmann::json::object();
    }
    if (!index.ok() || !index.value.is_object()) return nlohmann::json::object();
    return std::move(index.value);
}

}  // namespace

std::string adjacent_sidecar_path(std::string_view pdf_path) {
    std::optional<std::string_view> name = path_file_name(pdf_path);
    std::string new_name(name ? file_stem(*name) : std::string_view{});
    new_name += kSidecarSuffix;
    return path_with_file_name(pdf_path, new_name);
}

std::string fallback_file_name(std::string_view pdf_path) { return xxh3_hex(pdf_path) + ".md"; }

std::string serialize_sidecar_index(const nlohmann::json& index) {
    return index.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> fallback_sidecar_path(const Result<std::string>& app_data_dir, std::string_view pdf_path) {
    if (!app_data_dir) return fail(app_data_dir.error());
    const std::string store = app_data_dir.value() + "/annotations";
    if (Status made = create_dir_all(store); !made) return fail(made.error());

    const std::string file_name = fallback_file_name(pdf_path);
    const std::string index_path = store + "/index.json";
    std::optional<nlohmann::json> index = read_sidecar_index(index_path);
    const std::string key(pdf_path);
    if (index && !index->contains(key)) {
        (*index)[key] = file_name;
        // The index only documents the store; a failed write must not stop
        // the sidecar itself from being read or written.
        [[maybe_unused]] Status ignored = replace_file_contents(index_path, serialize_sidecar_index(*index), store);
    }
    return store + "/" + file_name;
}

Result<SidecarContent> read_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path) {
    // The system would see the path cut at the NUL: another file entirely.
    if (has_nul(pdf_path)) return fail(std::string(kNulInPathText));
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    std::vector<KeptAside> kept;
    if (entry.kind == SidecarEntry::Kind::notes_file) {
        note_interrupted_save(app_data_dir, entry.target, kept);
        Result<std::string> text = read_text_file(entry.target);
        if (!text) return fail(with_kept_copies(text.error(), kept));
        if (std::optional<std::string> copy = existing_fallback_copy(app_data_dir, pdf_path)) {
            note_interrupted_save(app_data_dir, *copy, kept);
        }
        SidecarContent content = choose_sidecar_copy(app_data_dir, pdf_path, adjacent, std::move(text).value());
        content.kept_aside = std::move(kept);
        return content;
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    const SidecarEntry stored = examine_sidecar_entry(fallback.value());
    if (stored.kind == SidecarEntry::Kind::unusable) return fail(not_notes_file_text(fallback.value()));
    if (stored.kind == SidecarEntry::Kind::notes_file) {
        note_interrupted_save(app_data_dir, stored.target, kept);
        Result<std::string> text = read_text_file(stored.target);
        if (!text) return fail(with_kept_copies(text.error(), kept));
        return SidecarContent{std::move(text).value(), fallback.value(), std::nullopt, std::move(kept)};
    }
    // Writes will go to the store while the name beside the PDF is taken by
    // something that is no sidecar, so that is where the entries are shown.
    const bool adjacent_unusable = entry.kind == SidecarEntry::Kind::unusable;
    return SidecarContent{"", adjacent_unusable ? fallback.value() : adjacent, std::nullopt};
}

Result<std::string> write_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                  const std::string& text) {
    // Refused here, or the failed adjacent write would send it to the store.
    if (has_nul(pdf_path)) return fail(std::string(kNulInPathText));
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    const std::string keep_folder = keep_folder_of(app_data_dir);
    if (entry.kind != SidecarEntry::Kind::unusable && replace_resolved_file_contents(entry.target, text, keep_folder)) {
        set_aside_fallback_copy(app_data_dir, pdf_path);
        return adjacent;
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    const SidecarEntry stored = examine_sidecar_entry(fallback.value());
    if (stored.kind == SidecarEntry::Kind::unusable) {
        return fail("伴生文件写入失败: " + not_notes_file_text(fallback.value()));
    }
    if (Status written = replace_resolved_file_contents(stored.target, text, keep_folder); !written) {
        return fail("伴生文件写入失败: " + written.error());
    }
    // Without this record (it could not be written, or the adjacent file
    // cannot be read) the copy is never read in preference, only given with
    // the adjacent text: a note edited in the copy on an entry the adjacent
    // file also holds then shows as the adjacent file has it, but no entry
    // is lost.
    const std::string based_on_path = fallback.value() + std::string(kBasedOnSuffix);
    const std::string based_on = adjacent_text_digest(adjacent);
    if (based_on.empty()) {
        std::remove(based_on_path.c_str());
    } else {
        [[maybe_unused]] Status ignored = replace_file_contents(based_on_path, based_on, keep_folder);
    }
    return fallback.value();
}

}  // namespace quenfel
