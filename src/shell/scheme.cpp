// The custom scheme: the stored page, and the command transport under
// /__ipc/ on the same origin (ipc.cpp).
#include <shell/page_assets.h>

#include "scheme_response.h"
#include "shell_app.h"

namespace shell {

// Paths that is_ipc_path accepts go to the command transport; every other path is served from the
// stored page.
void ShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<ShellApp*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (is_ipc_path(path)) {
        self->handle_ipc(request, path);
    } else {
        self->serve_page_asset(request, path);
    }
}

void ShellApp::serve_page_asset(WebKitURISchemeRequest* request, const std::string& path) {
    std::optional<ServedAsset> asset;
    // With no asset table set, every page request fails as not found.
    if (setup_.context.assets) asset = find_page_asset(*setup_.context.assets, path);
    if (!asset) {
        // The request is finished with a GIO error naming the path, not with an HTTP 404 response.
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no stored file for %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // The bytes are moved into the response, sent with status 200 and the type find_page_asset
    // chose.
    finish(request, 200, asset->mime_type, std::move(asset->bytes));
}

}  // namespace shell
