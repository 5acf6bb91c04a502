// The stored page's lookup by request path: every path is answered by one of
// the files its fallbacks name, whole, with the MIME type of that file.
#include <cstdint>
#include <string>
#include <string_view>

#include <shell/page_assets.h>

#include "config/stored_page.h"
#include "fuzz_support.h"

using quenfel::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const shell::AssetTable& assets = quenfel::stored_page_assets();
    const std::string request(reinterpret_cast<const char*>(data), size);

    std::optional<shell::ServedAsset> served = shell::find_page_asset(assets, request);
    require(served.has_value(), "a path went unanswered although the page has an index");

    std::string path = request;
    if (path.ends_with('/')) path.pop_back();
    if (path.empty()) path = "/index.html";
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
    bool named = false;
    for (const std::string& candidate : candidates) {
        if (served->key == candidate) {
            named = true;
            break;
        }
        require(!assets.get(candidate), "skipped the stored file " + candidate);
    }
    require(named, "answered with " + served->key + ", which no fallback names");
    require(served->mime_type == shell::mime_type_for(served->key), "wrong MIME type for " + served->key);

    const shell::AssetEntry* entry = nullptr;
    for (const auto& candidate : assets.entries()) {
        if (candidate.key == served->key) entry = &candidate;
    }
    require(entry && served->bytes.size() == entry->original_size, "answered part of " + served->key);
    return 0;
}
