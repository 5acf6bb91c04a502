/*
 * Kills a writer of the notes file beside a PDF 30 times. After each kill, the file must hold the
 * whole old text or the whole new text. The writer alternates between the two texts, which differ
 * in length, so a torn file matches neither.
 */
#include <gtest/gtest.h>

#include "dispatch/crash_harness.h"
#include "dispatch/support.h"
#include "stores/sidecar_store.h"

namespace quenfel::testing {
namespace {

TEST(SidecarCrashSafety, AKilledWriteLeavesTheOldOrTheNewText) {
    TempDir dir;
    const std::string pdf = dir.str("doc.pdf");
    const Result<std::string> app_dir = dir.str("data/app.quenfel");
    std::string old_text, new_text;
    for (int i = 0; i < 60000; ++i) old_text += "- old highlight " + std::to_string(i) + "\n";
    for (int i = 0; i < 40000; ++i) new_text += "- new highlight " + std::to_string(i) + "\n";
    ASSERT_TRUE(write_sidecar(app_dir, pdf, old_text));
    const std::string sidecar = adjacent_sidecar_path(pdf);

    kill_writer_repeatedly(
        30, [&](std::uint64_t i) { (void)write_sidecar(app_dir, pdf, i % 2 ? old_text : new_text); },
        [&] {
            const std::string text = read_file(sidecar);
            ASSERT_TRUE(text == old_text || text == new_text)
                << "a killed write left " << text.size() << " bytes";
        });
    // The data folder is never made, so every write went to the file beside the PDF.
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "the writes never went to the store";
}

}  // namespace
}  // namespace quenfel::testing
