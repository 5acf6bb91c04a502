/*
 * Checks that an engine heap setting the user made is left alone. When unset, the tuning sets it
 * to 1073741824 (1024·1024·1024) and lists only that name as one it set itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <shell/script_engine_tuning.h>

namespace {

constexpr const char* kName = "JSC_forceRAMSize";

// One test, in this order: the tuning is made once per process.
TEST(ScriptEngineTuning, KeepsTheUsersOwnValueAndNamesOnlyWhatItSetItself) {
    setenv(kName, "123456789", 1);
    shell::tune_script_engine();
    EXPECT_STREQ(std::getenv(kName), "123456789");
    EXPECT_TRUE(shell::script_engine_settings_we_set().empty());

    unsetenv(kName);
    shell::tune_script_engine();
    ASSERT_NE(std::getenv(kName), nullptr);
    EXPECT_EQ(std::string(std::getenv(kName)), std::to_string(1024L * 1024 * 1024));
    EXPECT_EQ(shell::script_engine_settings_we_set(), std::vector<std::string>{kName});
    // Cleared so that the value set here does not reach later tests in the same process.
    unsetenv(kName);
}

}  // namespace
