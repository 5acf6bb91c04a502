// Whatever stands at the state file's name, loading it answers at once: a
// pipe or a device is refused before it is opened, a file past the bound
// before a byte is read, and no link target is changed by a load.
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

        const std::optional<std::string> loaded = answer_within_seconds(10, [&] {
            Result<nlohmann::json> value = load_state_file(state);
            return value ? value.value().dump() : value.error();
        });
        switch (entry.kind) {
            case EntryKind::link_to_folder:
            case EntryKind::pipe:
            case EntryKind::link_to_dev_zero:
                EXPECT_EQ(loaded, state + " is not a regular file");
                break;
            case EntryKind::too_large:
                EXPECT_EQ(loaded, state + " is larger than 64 MiB");
                break;
            default:
                // Readable (or absent) and not JSON: an empty state.
                EXPECT_EQ(loaded, "{}");
                break;
        }
        if (auto target = planted_target(entry.kind, dir.str("elsewhere"))) {
            EXPECT_EQ(read_file(*target), kPlantedContent);
        }
    }
}

}  // namespace
}  // namespace quenfel::testing
