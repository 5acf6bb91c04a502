// The fallback store's "index.json" reader: whatever the index holds (edited
// by a person or another tool, cut short, not JSON), recording a PDF keeps
// every other entry, adds the PDF once, and a second recording changes no
// byte.
//
// Input: the PDF path on the first line, the index's bytes after it; a form
// feed in them ends the index, and what follows is a file already lying
// under the name an unusable index is moved aside to. An unusable index is
// never replaced: it is moved aside whole.
#include <cstdint>
#include <string>
#include <string_view>

#include <base/bounded_json.h>

#include "fuzz_support.h"
#include "stores/sidecar_store.h"
#include "stores/utf8.h"

using namespace quenfel;
using quenfel::fuzz::require;
namespace fs = std::filesystem;

namespace {

// The index as it was, when it was an object the store could keep. A NUL
// byte makes a file no text, whatever a JSON reader would make of the rest.
std::optional<nlohmann::json> old_entries(std::string_view bytes) {
    if (!is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) return std::nullopt;
    quenfel::BoundedJson old = quenfel::parse_bounded_json(bytes);
    if (!old.ok() || !old.value.is_object()) return std::nullopt;
    return std::move(old.value);
}

bool holds_nothing(std::string_view bytes) { return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos; }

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
    nlohmann::json index = nlohmann::json::parse(written, nullptr, false);
    require(index.is_object(), "the index was left as something other than an object: " + written);
    require(index.contains(pdf_path), "the PDF is not in the index");
    const fs::path next_aside = store / "index.json.unreadable-2";
    if (std::optional<nlohmann::json> old = old_entries(index_bytes)) {
        for (const auto& [key, value] : old->items()) require(index.contains(key) && index[key] == value, "lost the entry " + key);
        if (old->contains(pdf_path)) require(written == index_bytes, "a known PDF rewrote the index");
        else require(index.size() == old->size() + 1, "the index gained more than the one PDF");
    } else {
        require(index.size() == 1, "a broken index was not replaced by the one PDF");
        // An index that cannot be kept is someone's all the same: it is moved
        // aside whole, to the next free name when the first is taken. One
        // with nothing in it holds nothing to keep.
        const fs::path kept = aside_bytes ? next_aside : aside_path;
        if (holds_nothing(index_bytes)) {
            require(!fs::exists(kept), "an empty index was kept aside");
        } else {
            require(fs::exists(kept) && fuzz::read_file(kept) == index_bytes, "an unusable index was not kept aside");
        }
    }

    Result<std::string> again = fallback_sidecar_path(scratch.data_dir(), pdf_path);
    require(again.ok() && again.value() == fallback.value(), "a second recording answered another path");
    require(fuzz::read_file(index_path) == written, "a second recording changed the index");
    return 0;
}
