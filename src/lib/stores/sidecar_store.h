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
#include <base/result.h>

#include "stores/open_folder.h"
#include "stores/state_store.h"

namespace quenfel {

struct SidecarContent {
    std::string text;
    std::string location;
    // The fallback copy's text, when one exists but the adjacent file has
    // changed since the copy took over from it; `text` is then the adjacent
    // text. The page merges the two against `fallback_base`, the adjacent
    // text the copy was based on (none when only an older record's digest
    // is known: the page then keeps every entry of both).
    std::optional<std::string> fallback_text;
    std::optional<std::string> fallback_base;
    // When `text` is the fallback copy's: the adjacent text it was based on
    // ("" when there was no adjacent file), also while no adjacent file can be
    // read now, which leaves that base as it was. The page names it again when it
    // writes, so that a copy written later records what was merged.
    std::optional<std::string> based_on;
    // Files that could not be read and were moved out of the way, so that
    // no write replaces their bytes, and earlier texts of files whose save
    // never finished: where each now lies, and why. The page says where.
    std::vector<KeptAside> kept_aside;
    // Why the entries are not beside the PDF, when the page should say more
    // than that the name there cannot be used: kPdfFolderChangedCode.
    std::optional<std::string> elsewhere;
    // With `fallback_text`: the copy's path. The entries shown are kept there
    // until a write lands beside the PDF, so that is the place to name.
    std::optional<std::string> fallback_location;
};

// The PDF's folder no longer holds the PDF that was opened (it was renamed
// away and replaced, by a link to another folder or by a sync tool).
inline constexpr std::string_view kPdfFolderChangedCode = "pdf-folder-changed";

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

// `opened_pdf`: which file the PDF was when the page opened it (see
// OpenedFiles); while its folder holds another one, or none, nothing there is
// read or written and the entries are in the store.
Result<SidecarContent> read_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                    const std::optional<FileIdentity>& opened_pdf = std::nullopt);

// Answers the path written: the adjacent one, or the fallback file when the
// adjacent write failed. `based_on` is the adjacent text the page's text was
// built from, as a read answered it; a fallback copy records it as its base.
// Without it the adjacent text as it is now stands in. A file written in
// place keeps its old text in the store meanwhile (see write_in_place);
// where it cannot, or where the file has more than one name, the adjacent
// file is not written and the text goes to the store.
Result<std::string> write_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                  const std::string& text,
                                  const std::optional<std::string>& based_on = std::nullopt,
                                  const std::optional<FileIdentity>& opened_pdf = std::nullopt);

}  // namespace quenfel
