// Serving the stored page: which stored file answers a request path, and the
// MIME type it is served with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <shell/shell.h>

namespace shell {

struct ServedAsset {
    std::string key;  // the stored file that answers
    Bytes bytes;      // decompressed
    std::string mime_type;
};

// A trailing "/" is dropped and an empty path stands for "/index.html"; then
// the path, path + ".html", path + "/index.html" and "/index.html" are tried
// in turn.
std::optional<ServedAsset> find_page_asset(const AssetTable& assets, std::string_view request_path);

// By the extension of the file name; a generic type for anything else.
std::string_view mime_type_for(std::string_view path);

}  // namespace shell
