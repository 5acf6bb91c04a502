// Where a PDF's annotation sidecar lives: next to the PDF when that folder
// can be written, otherwise in the fallback store "annotations/" of the
// application data directory. The sidecar text itself is opaque here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "stores/kept_aside.h"
#include "stores/result.h"

namespace quenfel {

struct SidecarContent {
    std::string text;
    std::string location;
    // The fallback copy's text, when one exists but the adjacent file has
    // changed since the copy took over from it; `text` is then the adjacent
    // text. The page keeps both sides' entries.
    std::optional<std::string> fallback_text;
    // Earlier texts of the files read, kept under other names (a save of
    // one never finished); the page says where they are.
    std::vector<KeptAside> kept_aside = {};
};

// "/a/report.final.pdf" -> "/a/report.final.annotations.md".
std::string adjacent_sidecar_path(std::string_view pdf_path);

// XXH3-64 of the path's bytes, 16 hex digits, ".md".
std::string fallback_file_name(std::string_view pdf_path);

// Makes the store folder, records the PDF in "index.json" when it is new
// there, and answers the fallback file's path. `app_data_dir` is the
// resolved data directory or its resolution error.
Result<std::string> fallback_sidecar_path(const Result<std::string>& app_data_dir, std::string_view pdf_path);

// The index's written form: two-space indentation, sorted keys, UTF-8 as
// is, no line break at the end.
std::string serialize_sidecar_index(const nlohmann::json& index);

Result<SidecarContent> read_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path);

// Answers the path written: the adjacent one, or the fallback file when the
// adjacent write failed. A file written in place keeps its old text in the
// store meanwhile (see write_in_place); where it cannot, or where the file
// has more than one name, the adjacent file is not written and the text
// goes to the store.
Result<std::string> write_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                  const std::string& text);

}  // namespace quenfel
