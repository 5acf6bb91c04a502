#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <shell/ipc_checks.h>

#include "config/context.h"

namespace {

TEST(GeneratedContext, DescribesTheApplicationAndItsWindow) {
    const shell::Context context = quenfel::make_generated_context();
    EXPECT_EQ(context.product_name, "Quenfel");
    EXPECT_EQ(context.version, "0.1.0");
    EXPECT_EQ(context.identifier, "app.quenfel");
    EXPECT_EQ(context.url_schemes, std::vector<std::string>{"quenfel"});
    EXPECT_EQ(context.dev_url, "http://127.0.0.1:1430");

    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Quenfel");
    EXPECT_EQ(main.width, 1240);
    EXPECT_EQ(main.height, 840);
    EXPECT_EQ(main.min_width, 520);
    EXPECT_EQ(main.min_height, 400);
    EXPECT_TRUE(main.center);
    EXPECT_FALSE(main.zoom_hotkeys_enabled);

    EXPECT_EQ(context.window_icon_rgba.size(), 32u * 32u * 4u);
    ASSERT_EQ(context.window_icon_pngs.size(), 4u);
    for (const auto& png : context.window_icon_pngs) {
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    }
    ASSERT_NE(context.assets, nullptr);
    EXPECT_TRUE(context.assets->get("/index.html"));
}

TEST(GeneratedContext, GrantsTheWindowItsServiceCommands) {
    const shell::Context context = quenfel::make_generated_context();
    ASSERT_EQ(context.permissions.size(), 1u);
    const auto& keys = context.permissions.at("main");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "duplicate keys";
    // Every grant names a service and one of its commands, as the page
    // sends them ("plugin:dialog|open").
    for (const auto& key : keys) {
        const auto bar = key.find('|');
        EXPECT_TRUE(key.starts_with("plugin:") && bar != std::string::npos && bar > 7 && bar + 1 < key.size() &&
                    key.find('|', bar + 1) == std::string::npos)
            << key;
    }

    auto granted = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    for (const char* key : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                            "plugin:event|listen", "plugin:event|unlisten", "plugin:opener|open_url",
                            "plugin:opener|reveal_item_in_dir", "plugin:deep-link|get_current",
                            "plugin:session|remember", "plugin:session|restored",
                            "plugin:window|internal_toggle_maximize"}) {
        EXPECT_TRUE(granted(key)) << key;
    }
    // Nothing that changes the window besides the maximise toggle.
    for (const char* key : {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|close",
                            "plugin:window|minimize", "plugin:window|set_position"}) {
        EXPECT_FALSE(granted(key)) << key;
    }
}

TEST(GeneratedContext, EveryGrantedServiceCommandRunsOrIsNotSupported) {
    const shell::Context context = quenfel::make_generated_context();
    const auto& keys = context.permissions.at("main");
    std::set<std::string> carried_out;
    for (const auto& key : keys) {
        auto route = shell::route_service_command(context.permissions, "main", key);
        if (std::holds_alternative<shell::Service>(route)) carried_out.insert(key);
        else EXPECT_EQ(std::get<std::string>(route), key + " is not supported on this platform");
    }
    // What the page calls, and the opener and message commands it has.
    EXPECT_EQ(carried_out, (std::set<std::string>{"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
                                                  "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                                  "plugin:event|unlisten", "plugin:opener|open_url",
                                                  "plugin:opener|reveal_item_in_dir", "plugin:session|remember",
                                                  "plugin:session|restored"}));
    // Not granted: the permission error, even for a name a service knows.
    auto refused = shell::route_service_command(context.permissions, "other", "plugin:dialog|open");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_TRUE(std::get<std::string>(refused).starts_with("plugin:dialog|open not allowed.")) << std::get<std::string>(refused);
    EXPECT_EQ(std::get<std::string>(shell::route_service_command(context.permissions, "main", "plugin:window|set_title")),
              "plugin:window|set_title not allowed. Permissions associated with this command: window:allow-set-title");
}

}  // namespace
