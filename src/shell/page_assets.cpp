/*
 * Maps a request path on the stored page to an asset and its MIME type. find_page_asset tries the
 * path as given, then with ".html", then as a folder's index, and last the site's "/index.html".
 * mime_type_for picks the type from the extension of the key that matched.
 */
#include <shell/page_assets.h>

#include <array>
#include <utility>

namespace shell {

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
    }};
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [extension, type] : types) {
        // The name must be longer than the extension, so "/a/b.mjs" gives text/javascript but a
        // file named only ".js" falls through to application/octet-stream.
        if (name.size() > extension.size() && name.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> find_page_asset(const AssetTable& assets, std::string_view request_path) {
    std::string path(request_path);
    // "/docs/" becomes "/docs" and "/" becomes "", which is then read as "/index.html".
    if (path.ends_with('/')) path.pop_back();
    if (path.empty()) path = "/index.html";

    // The final "/index.html" candidate means an unknown path such as "/x" still gets the index;
    // nullopt comes only when that is missing too. key is a copy so it can be moved into the
    // result.
    for (std::string key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (auto bytes = assets.get(key)) {
            std::string mime(mime_type_for(key));
            return ServedAsset{std::move(key), std::move(*bytes), std::move(mime)};
        }
    }
    return std::nullopt;
}

}  // namespace shell
