/*
 * Repeatedly kills a process in the middle of StateKeeper saves and checks after each kill that
 * the state file loads whole. It must equal one of two known states, and must be neither torn nor
 * set aside as unreadable. The first save completes before any kill, so an old state always exists
 * to be found.
 */
#include <gtest/gtest.h>

#include "dispatch/crash_harness.h"
#include "dispatch/support.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

TEST(StateFileCrashSafety, AKilledSaveLeavesTheOldOrTheNewState) {
    TempDir dir;
    const std::string path = dir.str("state.json");
    // Large enough that a write takes many system calls.
    const nlohmann::json first = {{"blob", std::string(1 << 20, 'a')}, {"n", 1}};
    // The first state is 1 << 20 bytes of 'a' and the second is half that, so the two differ in
    // length as well as content.
    const nlohmann::json second = {{"blob", std::string(1 << 19, 'b')}, {"n", 2}};
    ASSERT_TRUE(StateKeeper().save(path, first));

    int seen_second = 0;
    // Over 30 rounds, the save alternates between the two states by the parity of i, and its
    // result is discarded.
    kill_writer_repeatedly(
        30, [&](std::uint64_t i) { (void)StateKeeper().save(path, i % 2 ? first : second); },
        [&] {
            Result<LoadedState> loaded = load_state_file(path);
            ASSERT_TRUE(loaded) << loaded.error();
            ASSERT_FALSE(loaded.value().kept_aside) << "a killed save left a torn state file";
            const nlohmann::json& state = loaded.value().value;
            const bool whole = state == first || state == second;
            ASSERT_TRUE(whole) << "a killed save left a torn state file";
            // Rounds that found the newer state are counted and recorded as a property, not
            // asserted.
            if (state == second) ++seen_second;
        });
    RecordProperty("rounds_with_new_state", seen_second);
}

}  // namespace
}  // namespace quenfel::testing
