#include "stores/sidecar_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include <shell/bounded_json.h>

#include "stores/file_io.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/sidecar_entry.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

constexpr std::string_view kSidecarSuffix = ".annotations.md";
constexpr std::string_view kUnreadableIndexSuffix = ".unreadable";

bool later_than(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A write that could not go next to the PDF (a read-only file or folder)
// went to the fallback store, and that copy, which started from the adjacent
// text, holds every entry made since. It stays the sidecar while it is the
// newer of the two: a later write next to the PDF, or another program's edit
// there, makes the adjacent file the newer one again. Looked up without
// creating the store or touching its index.
std::optional<std::string> newer_fallback_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path,
                                               const std::string& adjacent) {
    if (!app_data_dir) return std::nullopt;
    const std::string fallback = app_data_dir.value() + "/annotations/" + fallback_file_name(pdf_path);
    struct stat adjacent_st {};
    struct stat fallback_st {};
    if (::stat(adjacent.c_str(), &adjacent_st) != 0 || !S_ISREG(adjacent_st.st_mode)) return std::nullopt;
    if (::stat(fallback.c_str(), &fallback_st) != 0 || !S_ISREG(fallback_st.st_mode)) return std::nullopt;
    if (!later_than(fallback_st.st_mtim, adjacent_st.st_mtim)) return std::nullopt;
    return fallback;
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
        if (::renameat2(AT_FDCWD, index_path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            return std::nullopt;
        }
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
        [[maybe_unused]] Status ignored = replace_file_contents(index_path, serialize_sidecar_index(*index));
    }
    return store + "/" + file_name;
}

Result<SidecarContent> read_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path) {
    // The system would see the path cut at the NUL: another file entirely.
    if (has_nul(pdf_path)) return fail(std::string(kNulInPathText));
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    if (entry.kind == SidecarEntry::Kind::notes_file) {
        const std::string location = newer_fallback_copy(app_data_dir, pdf_path, adjacent).value_or(adjacent);
        Result<std::string> text = read_text_file(location == adjacent ? entry.target : location);
        if (!text) return fail(text.error());
        return SidecarContent{std::move(text).value(), location};
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    const SidecarEntry stored = examine_sidecar_entry(fallback.value());
    if (stored.kind == SidecarEntry::Kind::unusable) return fail(not_notes_file_text(fallback.value()));
    if (stored.kind == SidecarEntry::Kind::notes_file) {
        Result<std::string> text = read_text_file(stored.target);
        if (!text) return fail(text.error());
        return SidecarContent{std::move(text).value(), fallback.value()};
    }
    // Writes will go to the store while the name beside the PDF is taken by
    // something that is no sidecar, so that is where the entries are shown.
    const bool adjacent_unusable = entry.kind == SidecarEntry::Kind::unusable;
    return SidecarContent{"", adjacent_unusable ? fallback.value() : adjacent};
}

Result<std::string> write_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                  const std::string& text) {
    // Refused here, or the failed adjacent write would send it to the store.
    if (has_nul(pdf_path)) return fail(std::string(kNulInPathText));
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    if (entry.kind != SidecarEntry::Kind::unusable && replace_resolved_file_contents(entry.target, text)) {
        return adjacent;
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    const SidecarEntry stored = examine_sidecar_entry(fallback.value());
    if (stored.kind == SidecarEntry::Kind::unusable) {
        return fail("伴生文件写入失败: " + not_notes_file_text(fallback.value()));
    }
    if (Status written = replace_resolved_file_contents(stored.target, text); !written) {
        return fail("伴生文件写入失败: " + written.error());
    }
    return fallback.value();
}

}  // namespace quenfel
