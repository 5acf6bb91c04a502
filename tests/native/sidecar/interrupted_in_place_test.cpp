// Saves that must write in place (the folder takes no new files), killed at
// each step of the write: the next start (or, for notes, the next read)
// finds the old bytes or the new, never a mix, and nothing left over. As the
// unprivileged user 65534, since permission bits bind no root process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "commands/file_commands.h"
#include "dispatch/support.h"
#include "stores/in_place_write.h"
#include "stores/open_folder.h"
#include "stores/sidecar_store.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

constexpr uid_t kUser = 65534;

void own(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A folder of root's that user 65534 may read but not add to.
void lock(const fs::path& folder) { ASSERT_EQ(::chmod(folder.c_str(), 0555), 0); }

std::string long_text(const std::string& word, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += word + " " + std::to_string(i) + "\n";
    return text;
}

struct Kind {
    const char* name;
    // The file written in place.
    std::function<std::string(const TempDir&)> file;
    std::function<void(const TempDir&, const std::string& bytes)> write;
};

class InterruptedInPlaceTest : public ::testing::Test {
protected:
    static std::string data(const TempDir& dir) { return dir.str("data/app.quenfel"); }
    static std::string pdf(const TempDir& dir) { return dir.str("locked/paper.pdf"); }

    // Every folder and file as the kinds need them, the files holding `old`.
    void prepare(const std::string& old) {
        fs::remove_all(dir_.path() / "data");
        fs::remove_all(dir_.path() / "locked");
        fs::remove_all(dir_.path() / "store-locked");
        fs::create_directories(data(dir_) + "/annotations");
        own(dir_.path() / "data", 0755);
        own(data(dir_) + "/annotations", 0755);
        write_file(data(dir_) + "/state.json", old);
        own(data(dir_) + "/state.json", 0644);
        lock(data(dir_));

        fs::create_directories(dir_.path() / "locked");
        write_file(pdf(dir_), "%PDF-1.4");
        for (const char* name : {"paper.annotations.md", "copy.pdf"}) {
            write_file(dir_.str(std::string("locked/") + name), old);
            own(dir_.str(std::string("locked/") + name), 0644);
        }
        lock(dir_.path() / "locked");
    }

    TempDir dir_;
};

TEST_F(InterruptedInPlaceTest, AWriteKilledAtAnyStepLeavesTheOldOrTheNewBytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    // Bytes that are also a state file, as the state store writes it.
    const nlohmann::json new_state = {{"v", long_text("new", 30000)}};
    const std::string old_bytes = serialize_state({{"v", long_text("old", 20000)}});
    const std::string new_bytes = serialize_state(new_state);

    const std::vector<Kind> kinds = {
        {"notes beside the PDF", [](const TempDir& d) { return d.str("locked/paper.annotations.md"); },
         [](const TempDir& d, const std::string& bytes) { (void)write_sidecar(data(d), pdf(d), bytes); }},
        {"the state file", [](const TempDir& d) { return data(d) + "/state.json"; },
         [&](const TempDir& d, const std::string&) {
             StateKeeper keeper;
             if (keeper.load(data(d) + "/state.json")) (void)keeper.save(data(d) + "/state.json", new_state);
         }},
        {"a saved copy over an existing file", [](const TempDir& d) { return d.str("locked/copy.pdf"); },
         [](const TempDir& d, const std::string& bytes) {
             (void)save_bytes(d.str("locked/copy.pdf"), shell::Bytes(bytes.begin(), bytes.end()),
                              unfinished_writes_folder(data(d)));
         }},
    };
    const WriteStep steps[] = {WriteStep::checked, WriteStep::bytes_kept, WriteStep::part_written, WriteStep::written};
    for (const Kind& kind : kinds) {
        for (const WriteStep step : steps) {
            SCOPED_TRACE(std::string(kind.name) + ", killed at step " + std::to_string(static_cast<int>(step)));
            prepare(old_bytes);
            const int status = run_unprivileged([&] {
                set_write_step_hook([step](WriteStep now) {
                    if (now == step) ::kill(::getpid(), SIGKILL);
                });
                kind.write(dir_, new_bytes);
                return 0;
            });
            ASSERT_EQ(status, -2) << "the writer was killed";
            const std::string file = kind.file(dir_);
            if (step == WriteStep::part_written) {
                const std::string torn = read_file(file);
                EXPECT_TRUE(torn != old_bytes && torn != new_bytes) << "the kill left the file mixed on disk";
            }

            // The next start; notes are read before it, as a tab opened
            // again would.
            if (std::string_view(kind.name).starts_with("notes")) {
                Result<SidecarContent> read = read_sidecar(data(dir_), pdf(dir_));
                ASSERT_TRUE(read) << read.error();
                EXPECT_TRUE(read.value().text == old_bytes || read.value().text == new_bytes)
                    << "read " << read.value().text.size() << " bytes";
            }
            StateKeeper next_start;
            ASSERT_TRUE(next_start.load(data(dir_) + "/state.json"));
            const std::string now = read_file(file);
            EXPECT_TRUE(now == old_bytes || now == new_bytes) << "left " << now.size() << " bytes";
            if (step == WriteStep::part_written || step == WriteStep::written) {
                EXPECT_EQ(now, new_bytes) << "the kept bytes finish the write";
            }
            EXPECT_FALSE(fs::exists(unfinished_write_path(unfinished_writes_folder(data(dir_)), file)));
            for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
                EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
            }
        }
    }
}

// A file in the store itself, when the store takes no new files: its new
// bytes cannot be kept, so the write is refused and the old bytes stay.
TEST_F(InterruptedInPlaceTest, AWriteThatCannotKeepItsBytesIsRefusedWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    prepare("old");
    const std::string store = data(dir_) + "/annotations";
    const std::string copy = store + "/" + fallback_file_name(dir_.str("locked/other.pdf"));
    write_file(copy, "old");
    own(copy, 0644);
    ASSERT_EQ(::chown(store.c_str(), 0, 0), 0);
    lock(store);
    const int status = run_unprivileged([&] {
        Result<std::string> written = write_sidecar(data(dir_), dir_.str("locked/other.pdf"), "new");
        return !written && written.error().find("could not be kept") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(copy), "old");
}

// A record left by a kill, whose file has been replaced by another since:
// the other file is not written, and the bytes are kept for the user.
TEST_F(InterruptedInPlaceTest, ARecordWhoseFileWasReplacedIsKeptAsideNotWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    prepare("old");
    const std::string file = dir_.str("locked/copy.pdf");
    const int status = run_unprivileged([&] {
        set_write_step_hook([](WriteStep now) {
            if (now == WriteStep::part_written) ::kill(::getpid(), SIGKILL);
        });
        (void)save_bytes(file, as_bytes("the new copy"), unfinished_writes_folder(data(dir_)));
        return 0;
    });
    ASSERT_EQ(status, -2);
    // Replaced as a sync tool does: the new file renamed over the name.
    write_file(dir_.str("locked/.incoming"), "someone's other file");
    fs::rename(dir_.str("locked/.incoming"), file);
    const std::vector<KeptAside> kept = finish_unfinished_writes(unfinished_writes_folder(data(dir_)));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0].path), "the new copy");
    EXPECT_EQ(read_file(file), "someone's other file");
}

}  // namespace
}  // namespace quenfel::testing
