#include "stores/sidecar_store.h"

#include <sys/stat.h>

#include "stores/file_io.h"
#include "stores/path_names.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

constexpr std::string_view kSidecarSuffix = ".annotations.md";

bool entry_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Anything unreadable or not a JSON object counts as an empty index; it is
// a record for people and tools, never consulted to find a file.
nlohmann::json read_sidecar_index(const std::string& index_path) {
    Result<std::string> text = read_text_file(index_path);
    if (!text) return nlohmann::json::object();
    nlohmann::json index = nlohmann::json::parse(text.value(), nullptr, false, false);
    if (index.is_discarded() || !index.is_object()) return nlohmann::json::object();
    return index;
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
    nlohmann::json index = read_sidecar_index(index_path);
    const std::string key(pdf_path);
    if (!index.contains(key)) {
        index[key] = file_name;
        // The index only documents the store; a failed write must not stop
        // the sidecar itself from being read or written.
        [[maybe_unused]] Status ignored = replace_file_contents(index_path, serialize_sidecar_index(index));
    }
    return store + "/" + file_name;
}

Result<SidecarContent> read_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path) {
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    if (entry_exists(adjacent)) {
        Result<std::string> text = read_text_file(adjacent);
        if (!text) return fail(text.error());
        return SidecarContent{std::move(text).value(), adjacent};
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    if (entry_exists(fallback.value())) {
        Result<std::string> text = read_text_file(fallback.value());
        if (!text) return fail(text.error());
        return SidecarContent{std::move(text).value(), fallback.value()};
    }
    return SidecarContent{"", adjacent};
}

Result<std::string> write_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                  const std::string& text) {
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    if (replace_file_contents(adjacent, text)) return adjacent;
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    if (Status written = replace_file_contents(fallback.value(), text); !written) {
        return fail("伴生文件写入失败: " + written.error());
    }
    return fallback.value();
}

}  // namespace quenfel
