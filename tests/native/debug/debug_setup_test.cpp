/*
 * Tests how setup_app reacts to the QUENFEL_DEBUG switch, using an app whose hooks do nothing and
 * whose spawn_blocking runs work inline.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "debug/debug_bridge.h"

namespace {

class BareApp : public shell::App {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    bool focus_window(const std::string&) override { return false; }
    std::optional<std::string> reveal_item_in_dir(const std::string&) override { return std::nullopt; }
    void spawn_blocking(std::function<void()> work) override { work(); }
    shell::ManagedValues& managed() override { return values; }
    shell::ManagedValues values;
};

TEST(DebugSetup, SwitchOffLeavesTheBridgeUntouched) {
    ::unsetenv("QUENFEL_DEBUG");
    BareApp app;
    // With the switch unset, a use count of 2 means only this pointer and the copy kept by the
    // managed values hold the bridge.
    auto bridge = std::make_shared<quenfel::DebugBridge>();
    app.values.manage(bridge);
    quenfel::setup_app(app);
    // No thread took a reference.
    EXPECT_EQ(bridge.use_count(), 2);
}

TEST(DebugSetupDeathTest, MissingBridgeWithTheSwitchOnIsAProgrammingFault) {
    BareApp app;
    // The switch is set inside the death statement so that it is in force where setup_app runs.
    // With no DebugBridge managed, the process must die with a message naming it. The unsetenv
    // afterwards keeps later tests from seeing the switch.
    EXPECT_DEATH(
        {
            ::setenv("QUENFEL_DEBUG", "1", 1);
            quenfel::setup_app(app);
        },
        "DebugBridge");
    ::unsetenv("QUENFEL_DEBUG");
}

}  // namespace
