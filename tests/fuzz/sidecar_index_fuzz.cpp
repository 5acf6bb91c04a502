// The fallback store's "index.json" reader: whatever the index holds (edited
// by a person or another tool, cut short, not JSON), recording a PDF keeps
// every other entry, adds the PDF once, and a second recording changes no
// byte.
//
// Input: the PDF path on the first line, the index's bytes after it; a form
// feed in them ends the index, and what follows is a file already lying
// under the name an unreadable index is moved aside to.
#include <cstdint>
#include <string>
#include <string_view>

#include <shell/bounded_json.h>

#include "fuzz_support.h"
#include "stores/sidecar_store.h"
#include "stores/utf8.h"

using namespace quenfel;
using quenfel::fuzz::require;
namespace fs = std::filesystem;

namespace {

// The index as it was, when it was an object the store could keep.
std::optional<nlohmann::json> old_entries(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    shell::BoundedJson old = shell::parse_bounded_json(bytes);
    if (!old.ok() || !old.value.is_object()) return std::nullopt;
    return std::move(old.value);
}

bool too_deep_to_keep(std::string_view bytes) { return is_valid_utf8(bytes) && shell::parse_bounded_json(bytes).too_deep; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Scratch& scratch = fuzz::Scratch::get();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    if (line_end == std::string_view::npos) return -1;
    // Paths come from the page's JSON, so they are UTF-8.
    const std::string pdf_path(input.substr(0, line_end));
    if (!is_valid_utf8(pdf_path)) return -1;
    std::string_view index_bytes = input.substr(line_end + 1);
    std::optional<std::string_view> aside_bytes;
    if (const std::size_t feed = index_bytes.find('\f'); feed != std::string_view::npos) {
        aside_bytes = index_bytes.substr(feed + 1);
        index_bytes = index_bytes.substr(0, feed);
    }

    scratch.reset();
    const fs::path store = fs::path(scratch.data_dir()) / "annotations";
    fs::create_directories(store);
    const fs::path index_path = store / "index.json";
    const fs::path aside_path = store / "index.json.unreadable";
    fuzz::write_file(index_path, index_bytes);
    if (aside_bytes) fuzz::write_file(aside_path, *aside_bytes);

    Result<std::string> fallback = fallback_sidecar_path(scratch.data_dir(), pdf_path);
    require(fallback.ok(), "no fallback path: " + (fallback ? std::string() : fallback.error()));
    require(fallback.value() == (store / fallback_file_name(pdf_path)).string(), "the fallback file is not the hash name");

    // Whatever lay aside is someone's too.
    if (aside_bytes) require(fuzz::read_file(aside_path) == *aside_bytes, "the file aside was changed");
    const std::string written = fuzz::read_file(index_path);
    if (aside_bytes && too_deep_to_keep(index_bytes)) {
        // Neither can go aside: the index stays as it was, and the sidecar
        // still has its place.
        require(written == index_bytes, "an index too deep to keep was rewritten with nowhere to put it aside");
        Result<std::string> again = fallback_sidecar_path(scratch.data_dir(), pdf_path);
        require(again.ok() && again.value() == fallback.value(), "a second recording answered another path");
        require(fuzz::read_file(index_path) == index_bytes && fuzz::read_file(aside_path) == *aside_bytes,
                "a second recording changed the index or the file aside");
        return 0;
    }
    nlohmann::json index = nlohmann::json::parse(written, nullptr, false);
    require(index.is_object(), "the index was left as something other than an object: " + written);
    require(index.contains(pdf_path), "the PDF is not in the index");
    if (std::optional<nlohmann::json> old = old_entries(index_bytes)) {
        for (const auto& [key, value] : old->items()) require(index.contains(key) && index[key] == value, "lost the entry " + key);
        if (old->contains(pdf_path)) require(written == index_bytes, "a known PDF rewrote the index");
        else require(index.size() == old->size() + 1, "the index gained more than the one PDF");
    } else {
        require(index.size() == 1, "a broken index was not replaced by the one PDF");
        // Entries too deep to rewrite are someone's: they are moved aside whole.
        if (too_deep_to_keep(index_bytes)) {
            require(fuzz::read_file(store / "index.json.unreadable") == index_bytes, "a deep index was not kept aside");
        }
    }

    Result<std::string> again = fallback_sidecar_path(scratch.data_dir(), pdf_path);
    require(again.ok() && again.value() == fallback.value(), "a second recording answered another path");
    require(fuzz::read_file(index_path) == written, "a second recording changed the index");
    return 0;
}
