/*
 * Builds the shell context from the JSON configuration document and the icon data embedded at
 * build time. make_generated_context parses the document and copies identity, windows, deep-link
 * schemes, the dev URL and permissions into a shell::Context. It then attaches the stored page and
 * the icons, and throws on anything it cannot use. The two helpers translate one window object and
 * the permission map.
 */
#include "config/context.h"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <base/bounded_json.h>
#include <shell/navigation_rules.h>

#include "config/embedded_config.h"
#include "config/stored_page.h"

namespace quenfel {
namespace {

using nlohmann::json;

shell::WindowConfig window_from(const json& doc) {
    shell::WindowConfig window;
    // Each optional key falls back to the WindowConfig default, so an absent key leaves the field
    // unchanged. A key that is present with an incompatible type makes value() throw.
    window.label = doc.value("label", window.label);
    window.url = doc.value("url", window.url);
    window.title = doc.value("title", window.title);
    window.width = doc.value("width", window.width);
    window.height = doc.value("height", window.height);
    // minWidth and minHeight are assigned only when present and are read as double. A non-numeric
    // value throws.
    if (doc.contains("minWidth")) window.min_width = doc.at("minWidth").get<double>();
    if (doc.contains("minHeight")) window.min_height = doc.at("minHeight").get<double>();
    window.center = doc.value("center", window.center);
    window.hidden_title = doc.value("hiddenTitle", window.hidden_title);
    window.title_bar_style = doc.value("titleBarStyle", window.title_bar_style);
    window.zoom_hotkeys_enabled = doc.value("zoomHotkeysEnabled", window.zoom_hotkeys_enabled);
    window.drag_drop_enabled = doc.value("dragDropEnabled", window.drag_drop_enabled);
    return window;
}

// {"main": {"dialog": ["open", ...], ...}} -> {"main": ["plugin:dialog|open", ...]}
std::map<std::string, std::vector<std::string>> permissions_from(const json& doc) {
    std::map<std::string, std::vector<std::string>> permissions;
    for (const auto& [label, services] : doc.items()) {
        // operator[] creates an entry even for a label with no services, so every label in the
        // document appears in the result.
        auto& keys = permissions[label];
        for (const auto& [service, commands] : services.items()) {
            for (const auto& command : commands) {
                // A command that is not a string makes get() throw. Commands keep their document
                // order, duplicates included.
                keys.push_back("plugin:" + service + "|" + command.get<std::string>());
            }
        }
    }
    return permissions;
}

}  // namespace

shell::Context make_generated_context() {
    // The document is fixed at build time; anything wrong with it is a
    // programming fault and throws.
    const quenfel::BoundedJson parsed = quenfel::parse_bounded_json(embedded::config_document);
    // parse_bounded_json reports failure through ok() instead of throwing, so that failure is
    // turned into an exception here like the other faults.
    if (!parsed.ok()) throw std::runtime_error("the configuration document is not valid JSON");
    const json& doc = parsed.value;

    shell::Context context;
    context.product_name = doc.at("productName").get<std::string>();
    context.version = doc.at("version").get<std::string>();
    context.identifier = doc.at("identifier").get<std::string>();
    // at() throws when a required key is missing, so a document lacking app.windows or any later
    // required key never yields a partial context.
    for (const auto& window : doc.at("app").at("windows")) context.windows.push_back(window_from(window));
    context.url_schemes =
        doc.at("plugins").at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
    context.dev_url = doc.at("build").at("devUrl").get<std::string>();
    if ((!context.dev_url.starts_with("http://") && !context.dev_url.starts_with("https://")) ||
        !shell::is_loopback_origin(shell::origin_of(context.dev_url))) {
        throw std::runtime_error("devUrl is not a loopback http URL: " + context.dev_url);
    }
    context.permissions = permissions_from(doc.at("permissions"));
    // The context holds a pointer to the table that stored_page_assets returns, so that table must
    // outlive the context.
    context.assets = &stored_page_assets();

    const auto& icon = embedded::window_icon_rgba;
    // 32 × 32 pixels at 4 bytes each is 4096 bytes. Any other length throws before anything is
    // copied.
    if (icon.size() != 32 * 32 * 4) throw std::runtime_error("window icon is not 32x32 RGBA");
    context.window_icon_rgba.assign(icon.begin(), icon.end());
    // The PNG icons are appended in the order 16, 48, 64, 128.
    for (const auto png : {embedded::window_icon_png_16, embedded::window_icon_png_48,
                           embedded::window_icon_png_64, embedded::window_icon_png_128}) {
        context.window_icon_pngs.emplace_back(png.begin(), png.end());
    }
    return context;
}

}  // namespace quenfel
