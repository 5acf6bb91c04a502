// Whatever stands at the state file's name, loading it answers at once: a
// pipe or a device is refused before it is opened, a file past the bound
// before a byte is read, and moved aside; no link target is changed by a
// load.
#include <gtest/gtest.h>

#include "dispatch/file_kinds.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

TEST(StateFileKinds, LoadingAnswersAtOnceAndRefusesWhatIsNoFile) {
    for (const PlantedEntry& entry : planted_entries()) {
        SCOPED_TRACE(entry.what);
        TempDir dir;
        const std::string state = dir.str("state.json");
        plant_entry(entry.kind, state, dir.str("elsewhere"));

        // The answer, then why the file was moved aside.
        const std::optional<std::string> loaded = answer_within_seconds(10, [&] {
            Result<LoadedState> value = load_state_file(state);
            if (!value) return value.error();
            const auto& kept = value.value().kept_aside;
            return value.value().value.dump() + (kept ? " | " + kept->reason : "");
        });
        switch (entry.kind) {
            case EntryKind::link_to_folder:
            case EntryKind::pipe:
            case EntryKind::link_to_dev_zero:
                EXPECT_EQ(loaded, "{} | " + state + " is not a regular file");
                break;
            case EntryKind::too_large:
                EXPECT_EQ(loaded, "{} | " + state + " is larger than 64 MiB");
                break;
            default:
                // Readable (or absent) and no state object: an empty state.
                EXPECT_TRUE(loaded == "{}" || loaded == "{} | not valid JSON") << *loaded;
                break;
        }
        if (auto target = planted_target(entry.kind, dir.str("elsewhere"))) {
            EXPECT_EQ(read_file(*target), kPlantedContent);
        }
    }
}

}  // namespace
}  // namespace quenfel::testing
