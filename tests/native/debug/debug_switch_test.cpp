/*
 * Pins how debug_enabled reads QUENFEL_DEBUG. A parameterised table shows that only the exact text
 * "1" turns debugging on. Near misses such as "01", "1 ", "1\n", "true", an empty value, a byte
 * that is not UTF-8, and an unset variable all leave it off. A second test shows that the variable
 * is read again on every call rather than remembered.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "debug/debug_bridge.h"

namespace {

// One row of the table; name becomes the test's suffix through the printer given to
// INSTANTIATE_TEST_SUITE_P, so each name must be a distinct identifier.
struct SwitchCase {
    const char* name;
    std::optional<std::string> value;  // nothing = unset
    bool enabled;
};

class DebugSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    // Unsetting after each case keeps one row's value from leaking into the next row or into other
    // suites in the same process.
    void TearDown() override { ::unsetenv("QUENFEL_DEBUG"); }
};

TEST_P(DebugSwitch, OnlyTheExactTextOneTurnsItOn) {
    const SwitchCase& c = GetParam();
    if (c.value) {
        ::setenv("QUENFEL_DEBUG", c.value->c_str(), 1);
    } else {
        ::unsetenv("QUENFEL_DEBUG");
    }
    EXPECT_EQ(quenfel::debug_enabled(), c.enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, DebugSwitch,
                         ::testing::Values(SwitchCase{"one", "1", true},
                                           SwitchCase{"zero", "0", false},
                                           SwitchCase{"empty", "", false},
                                           SwitchCase{"word_true", "true", false},
                                           SwitchCase{"trailing_space", "1 ", false},
                                           SwitchCase{"leading_space", " 1", false},
                                           SwitchCase{"leading_zero", "01", false},
                                           SwitchCase{"line_break", "1\n", false},
                                           SwitchCase{"not_utf8", "\xff", false},
                                           SwitchCase{"unset", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Flipping the variable between two calls and seeing the result flip shows that the first reading
// is not cached.
TEST(DebugSwitchReading, FollowsTheEnvironmentAtEveryCall) {
    ::setenv("QUENFEL_DEBUG", "1", 1);
    EXPECT_TRUE(quenfel::debug_enabled());
    ::setenv("QUENFEL_DEBUG", "0", 1);
    EXPECT_FALSE(quenfel::debug_enabled());
    ::unsetenv("QUENFEL_DEBUG");
}

}  // namespace
