// Saves into folders that take no new files, so the file is written in
// place: a full disk, a write that fails part-way and a killed writer must
// each leave the old bytes, or a copy of them that the next read reports.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "commands/dispatch.h"

#include "dispatch/crash_harness.h"
#include "dispatch/support.h"
#include "stores/file_descriptor.h"
#include "stores/file_io.h"
#include "stores/in_place_write.h"
#include "stores/path_names.h"
#include "stores/sidecar_store.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

// The user id given the folders that the unprivileged child must be able to write in.
constexpr uid_t kNobody = 65534;

// Builds numbered lines and cuts them to exactly bytes, so texts have an exact size. For example,
// lines("x", 5) gives "- x 0".
std::string lines(const std::string& word, std::size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) text += "- " + word + " " + std::to_string(i) + "\n";
    text.resize(bytes);
    return text;
}

// A state text of about `bytes` bytes.
nlohmann::json state_of(const std::string& word, std::size_t bytes) { return {{"blob", lines(word, bytes)}}; }

// The folder's owner becomes kNobody, so the child can make new files there. A chown failure is
// not checked.
void make_folder_for_nobody(const std::string& path) {
    fs::create_directories(path);
    ::chown(path.c_str(), kNobody, kNobody);
}

// A file the unprivileged user may write, in a folder it may not.
void plant_writable(const std::string& path, const std::string& bytes) {
    // Mode 0666 lets the child rewrite the file, while its root-owned folder stops the child from
    // making a new file beside it.
    write_file(path, bytes);
    ::chmod(path.c_str(), 0666);
}

// A leftover in-place copy is recognised by ".saving" anywhere in its name. A missing folder holds
// none.
bool holds_copies(const std::string& folder) {
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().string().find(".saving") != std::string::npos) return true;
    }
    return false;
}

// A tmpfs of a few pages, mounted for one test and filled to the last byte.
class FullDisk {
public:
    // mount needs root. When it fails, mounted_ stays false and the tests skip.
    explicit FullDisk(const std::string& path) : path_(path) {
        fs::create_directories(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    }
    ~FullDisk() {
        // MNT_DETACH unmounts even while something still holds the mount.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Writes 4 KiB blocks until one fails, then single bytes to use up the space a whole block no
    // longer fits in.
    void fill() {
        FileDescriptor fd(::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        const std::string block(4096, 'f');
        while (::write(fd.get(), block.data(), block.size()) > 0) {
        }
        while (::write(fd.get(), "f", 1) > 0) {
        }
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// Exit codes of the unprivileged child.
constexpr int kWritten = 10, kNoSpace = 11, kOtherFailure = 12;

// Maps a save's status to an exit code. kNoSpace means the error text holds expected_error,
// whatever that error is, so the file-too-large test reuses it.
int outcome(const Status& status, const std::string& expected_error) {
    if (status) return kWritten;
    return status.error().find(expected_error) != std::string::npos ? kNoSpace : kOtherFailure;
}

// Four cases cross a longer or shorter new text with whether the copy of the old text can go off
// the full disk.
TEST(FailedSave, AFullDiskLeavesTheNotesFileAndTheStateFileAsTheyWere) {
    const std::string no_space = "No space left on device (os error 28)";
    struct Case {
        const char* label;
        std::size_t new_length;  // the old texts hold 4 KiB
        bool copy_on_the_full_disk;
        int expected;
    };
    const Case cases[] = {
        // The new bytes need room the disk does not have.
        {"longer text, copy kept elsewhere", 64 * 1024, false, kNoSpace},
        // Overwriting and cutting need none.
        {"shorter text, copy kept elsewhere", 1024, false, kWritten},
        // No copy of the old text can be made: nothing is written in place.
        {"longer text, nowhere to keep a copy", 64 * 1024, true, kNoSpace},
        {"shorter text, nowhere to keep a copy", 1024, true, kNoSpace},
    };
    // SCOPED_TRACE labels each failure with its case. A GTEST_SKIP ends the whole test, not only
    // the current case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        FullDisk disk(dir.str("disk"));
        if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
        // Each file's folder is root's: only the file itself can be written.
        fs::create_directories(dir.path() / "disk/books");
        fs::create_directories(dir.path() / "disk/data");
        const std::string notes = dir.str("disk/books/paper.annotations.md");
        const std::string state = dir.str("disk/data/state.json");
        const std::string old_notes = lines("old note", 4096);
        const std::string old_state = serialize_state(state_of("old", 4096));
        plant_writable(notes, old_notes);
        plant_writable(state, old_state);
        // Where the copies go; the state file's is its folder's "annotations".
        const std::string keep = c.copy_on_the_full_disk ? dir.str("disk/keep") : dir.str("keep");
        make_folder_for_nobody(keep);
        // The symlink points the state folder's annotations entry at keep, so both saves put their
        // copies in the same folder and each case's choice of disk applies to both.
        fs::create_directory_symlink(keep, dir.path() / "disk/data/annotations");
        // The disk is filled last, after the folders, files and link exist, so only the saves meet
        // the full disk.
        disk.fill();

        int notes_outcome = 0, state_outcome = 0;
        // Each save runs in its own unprivileged child. The lambda tells the two apart by which
        // result it is filling.
        for (int* result : {&notes_outcome, &state_outcome}) {
            *result = run_unprivileged([&] {
                if (result == &notes_outcome) {
                    return outcome(replace_resolved_file_contents(notes, lines("new note", c.new_length), keep), no_space);
                }
                return outcome(StateKeeper().save(state, state_of("new", c.new_length)), no_space);
            });
        }
        // A result of -1 means run_unprivileged could not switch user.
        if (notes_outcome == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
        EXPECT_EQ(notes_outcome, c.expected);
        EXPECT_EQ(state_outcome, c.expected);
        // A save that succeeded leaves the exact new bytes. A refused one leaves the old bytes
        // untouched.
        if (c.expected == kWritten) {
            EXPECT_TRUE(read_file(notes) == lines("new note", c.new_length)) << "the bytes differ";
            EXPECT_TRUE(read_file(state) == serialize_state(state_of("new", c.new_length))) << "the bytes differ";
        } else {
            EXPECT_TRUE(read_file(notes) == old_notes) << "the bytes differ";
            EXPECT_TRUE(read_file(state) == old_state) << "the bytes differ";
        }
        EXPECT_FALSE(holds_copies(keep)) << "a save that ended, either way, leaves no copy";
    }
}

// The notes file beside the PDF sits on the full disk in a root-owned folder, while the store
// under data is off that disk and belongs to the child.
TEST(FailedSave, OnAFullDiskTheEntriesGoToTheStore) {
    TempDir dir;
    FullDisk disk(dir.str("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    fs::create_directories(dir.path() / "disk/books");
    const std::string pdf = dir.str("disk/books/paper.pdf");
    const std::string notes = adjacent_sidecar_path(pdf);
    const std::string old_notes = lines("old note", 4096);
    plant_writable(notes, old_notes);
    make_folder_for_nobody(dir.str("data"));
    const Result<std::string> app_dir = dir.str("data/app.quenfel");
    disk.fill();

    // The new text is 64 KiB against 4 KiB of old text, so it needs room the full disk does not
    // have.
    const std::string new_notes = lines("new note", 64 * 1024);
    // Exits 0 only when the save reports the store's copy, named by fallback_file_name, as the
    // place it wrote.
    const int status = run_unprivileged([&] {
        Result<std::string> written = write_sidecar(app_dir, pdf, new_notes);
        return written && written.value() == dir.str("data/app.quenfel/annotations/" + fallback_file_name(pdf)) ? 0 : 1;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(status, 0);
    // The notes beside the PDF keep their old bytes, and the store holds the whole new text.
    EXPECT_TRUE(read_file(notes) == old_notes) << "the bytes differ";
    EXPECT_TRUE(read_file(dir.str("data/app.quenfel/annotations/" + fallback_file_name(pdf))) == new_notes);
}

// A file size limit lets the first bytes of the new text land and refuses
// the rest, as a disk error in the middle of a write would.
TEST(FailedSave, AWriteThatFailsPartWayPutsTheOldBytesBack) {
    TempDir dir;
    fs::create_directories(dir.path() / "books");
    fs::create_directories(dir.path() / "data");
    const std::string notes = dir.str("books/paper.annotations.md");
    const std::string state = dir.str("data/state.json");
    const std::string old_notes = lines("old note", 4096);
    const std::string old_state = serialize_state(state_of("old", 4096));
    plant_writable(notes, old_notes);
    plant_writable(state, old_state);
    const std::string keep = dir.str("data/annotations");
    make_folder_for_nobody(keep);

    // SIGXFSZ is ignored so that passing the size limit makes the write fail with error 27 instead
    // of ending the child. Under the 6144-byte limit, the 4096 old bytes fit but the 8192 new ones
    // stop part-way.
    const int status = run_unprivileged([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{6144, 6144};
        // Exit codes 1 to 3 tell which step failed: setting the limit, the notes save, or the
        // state save.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        const std::string too_large = "File too large (os error 27)";
        if (outcome(replace_resolved_file_contents(notes, lines("new note", 8192), keep), too_large) != kNoSpace) return 2;
        if (outcome(StateKeeper().save(state, state_of("new", 8192)), too_large) != kNoSpace) return 3;
        return 0;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(status, 0);
    // Both files hold their old bytes again after the failed writes, and no copy is left in keep.
    EXPECT_TRUE(read_file(notes) == old_notes) << "the bytes differ";
    EXPECT_TRUE(read_file(state) == old_state) << "the bytes differ";
    EXPECT_FALSE(holds_copies(keep));
}

// The reader writes in place, killed at random moments; after each kill the
// file holds a whole text, or the next read reports a whole copy of the text
// the killed write was replacing. A torn file is then mended from the copy,
// as its user would, so that every round starts from a whole text.
TEST(FailedSave, AKilledWriteInPlaceLeavesAWholeTextOrReportsOne) {
    // The notes file's folder stays root's, so the child can only write it in place.
    TempDir dir;
    fs::create_directories(dir.path() / "books");
    const std::string pdf = dir.str("books/paper.pdf");
    const std::string notes = adjacent_sidecar_path(pdf);
    // The two texts are 1 MiB and 1572864 bytes (3 << 19), so a torn file matches neither.
    const std::string first = lines("first", 1 << 20), second = lines("second", 3 << 19);
    plant_writable(notes, first);
    make_folder_for_nobody(dir.str("data"));
    const Result<std::string> app_dir = dir.str("data/app.quenfel");

    // The whole kill loop runs inside one unprivileged child, and its exit code carries the
    // verdict out.
    const int status = run_unprivileged([&] {
        int torn = 0, reported = 0;
        kill_writer_repeatedly(
            25, [&](std::uint64_t i) { (void)write_sidecar(app_dir, pdf, i % 2 ? first : second); },
            [&] {
                Result<SidecarContent> read = read_sidecar(app_dir, pdf);
                // whole means the read gave one of the two texts in full. Every reported copy must
                // also be whole.
                const bool whole = read && (read.value().text == first || read.value().text == second);
                bool copy_whole = false;
                if (read) {
                    for (const KeptAside& kept : read.value().kept_aside) {
                        const std::string copy = read_file(kept.path);
                        // copy_whole ends up describing the last reported copy only. Each torn
                        // copy adds to torn on its own.
                        copy_whole = copy == first || copy == second;
                        if (!copy_whole) ++torn;
                        ++reported;
                    }
                }
                // A round fails when neither the file nor a reported copy holds a whole text.
                if (!whole && !copy_whole) ++torn;
                // Rewriting the first text by hand mends a torn file, so the next round starts
                // from a whole text.
                if (!whole) write_file(notes, first);
            });
        std::fprintf(stderr, "kills that left a copy to report: %d\n", reported);
        return torn == 0 ? 0 : 1;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(status, 0) << "a kill left a torn file and no whole copy";
}

// What a read makes of a copy an interrupted save left in the store.
class InterruptedCopyTest : public ::testing::Test {
protected:
    // dir_ is declared before data_home_, so it is built first and its path can be used for
    // XDG_DATA_HOME.
    InterruptedCopyTest() : data_home_("XDG_DATA_HOME", dir_.str("data")) {
        fs::create_directories(dir_.path() / "books");
        fs::create_directories(store());
    }
    // app_dir and store name folders under the data folder that XDG_DATA_HOME points at. The store
    // holds the fallback notes and the in-place copies.
    Result<std::string> app_dir() const { return dir_.str("data/app.quenfel"); }
    std::string store() const { return dir_.str("data/app.quenfel/annotations"); }
    std::string pdf() const { return dir_.str("books/paper.pdf"); }
    std::string adjacent() const { return dir_.str("books/paper.annotations.md"); }
    // Turns an in-place copy's name into the name a kept copy gets: the ".saving" ending becomes
    // ".interrupted".
    std::string lasting(const std::string& target) const {
        const std::string copy = in_place_copy_path(store(), target);
        return copy.substr(0, copy.size() - std::string(".saving").size()) + ".interrupted";
    }

    // Sends a command to app_ through call_command, as the page would.
    shell::Response call(const std::string& command, nlohmann::json body) { return call_command(app_, command, std::move(body)); }

    TempDir dir_;
    ScopedEnv data_home_;
    FakeApp app_;
};

TEST_F(InterruptedCopyTest, ACopyUnlikeTheFileIsKeptAndReportedOnce) {
    // The notes hold part of a new text while the store still holds a copy of the old one, as a
    // killed in-place write leaves them.
    write_file(adjacent(), "new text half wr");
    write_file(in_place_copy_path(store(), adjacent()), "the old text");

    // The read returns the file as it is. It reports the differing copy, renamed to its
    // .interrupted name with a reason and earlier set, and the .saving copy is gone.
    shell::Response first = call("read_sidecar", {{"pdfPath", pdf()}});
    ASSERT_EQ(first.kind, shell::Response::Kind::Json) << first.error;
    EXPECT_EQ(first.json["text"], "new text half wr");
    ASSERT_EQ(first.json["keptAside"].size(), 1u);
    EXPECT_EQ(first.json["keptAside"][0]["path"], lasting(adjacent()));
    EXPECT_FALSE(first.json["keptAside"][0]["reason"].get<std::string>().empty());
    EXPECT_EQ(first.json["keptAside"][0]["earlier"], true) << "told apart from a file moved aside unread";
    EXPECT_EQ(read_file(lasting(adjacent())), "the old text");
    EXPECT_FALSE(fs::exists(in_place_copy_path(store(), adjacent())));

    // A second read finds no copy and reports nothing.
    EXPECT_FALSE(call("read_sidecar", {{"pdfPath", pdf()}}).json.contains("keptAside")) << "told once";
    // A later interruption never takes the name of the first one's copy.
    write_file(in_place_copy_path(store(), adjacent()), "older still");
    // The first kept copy's name is taken, so the new one gets the suffix -2 and the first keeps
    // its text.
    EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).json["keptAside"][0]["path"], lasting(adjacent()) + "-2");
    EXPECT_EQ(read_file(lasting(adjacent())), "the old text");
}

TEST_F(InterruptedCopyTest, WhatEachReadMakesOfALeftoverCopy) {
    struct Case {
        const char* label;
        std::optional<std::string> adjacent_text;  // none: the notes are in the fallback copy
        std::string file_text;
        bool reported;
    };
    // A copy equal to the file is removed without a report. A differing copy is kept and reported,
    // whether the file beside the PDF or the store's fallback copy was being written.
    const Case cases[] = {
        {"the write never changed a byte", "same", "same", false},
        {"the notes file holds part of the new text", "new", "new", true},
        {"the fallback copy holds part of the new text", std::nullopt, "new", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with an empty store and no notes file beside the PDF.
        fs::remove_all(store());
        fs::create_directories(store());
        fs::remove(adjacent());
        const std::string target = c.adjacent_text ? adjacent() : store() + "/" + fallback_file_name(pdf());
        write_file(target, c.file_text);
        // The copy matches the file unless the case expects a report.
        write_file(in_place_copy_path(store(), target), c.reported ? "old" : c.file_text);

        Result<SidecarContent> read = read_sidecar(app_dir(), pdf());
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value().text, c.file_text);
        EXPECT_EQ(read.value().kept_aside.size(), c.reported ? 1u : 0u);
        EXPECT_EQ(fs::exists(lasting(target)), c.reported);
        EXPECT_FALSE(fs::exists(in_place_copy_path(store(), target)));
    }
}

TEST_F(InterruptedCopyTest, AFileLeftUnreadableNamesTheCopyInItsRefusal) {
    write_file(adjacent(), "\xC3");  // a character cut in two
    write_file(in_place_copy_path(store(), adjacent()), "the old text");
    // The unreadable text is refused. The refusal names the path the earlier text was kept under,
    // and the notes file is left as it was.
    shell::Response r = call("read_sidecar", {{"pdfPath", pdf()}});
    ASSERT_EQ(r.kind, shell::Response::Kind::Error);
    EXPECT_NE(r.error.find(lasting(adjacent())), std::string::npos) << r.error;
    EXPECT_EQ(read_file(adjacent()), "\xC3");
    EXPECT_EQ(read_file(lasting(adjacent())), "the old text");
}

TEST_F(InterruptedCopyTest, TheStateFileIsLoadedAndItsEarlierTextReported) {
    const std::string state = dir_.str("data/app.quenfel/state.json");
    write_file(state, R"({"n":2})");
    // The state file's in-place copy also lives in the store.
    write_file(in_place_copy_path(store(), state), R"({"n":1})");
    // load_state needs a StateKeeper in the app's managed state, added before the call.
    app_.managed().manage(std::make_shared<StateKeeper>());
    // The current file is loaded as it is, and exactly one event names the kept copy of the
    // earlier text.
    shell::Response r = call("load_state", nlohmann::json::object());
    EXPECT_EQ(r.json, (nlohmann::json{{"n", 2}}));
    ASSERT_EQ(app_.emitted.size(), 1u);
    EXPECT_EQ(app_.emitted[0].first, kStateKeptAsideEvent);
    EXPECT_EQ(app_.emitted[0].second["path"], lasting(state));
    EXPECT_EQ(app_.emitted[0].second["earlier"], true);
    EXPECT_EQ(read_file(lasting(state)), R"({"n":1})");
}

// A file with a second name (a hard link unpacked from an archive) is
// never written in place: the other name would take the new text.
TEST(HardLinkedNotes, AreReplacedByARenameOrNotWritten) {
    struct Case {
        const char* label;
        bool fallback_copy;     // the linked file is the store's copy, not the notes beside the PDF
        bool folder_writable;   // its folder, for the unprivileged reader
        const char* answer;     // "adjacent", "fallback" or "error"
    };
    // A writable folder lets the new text replace the linked name. A read-only notes folder sends
    // the save to the store. With the store's copy linked and the store read-only, nothing is
    // written and the error names the second name.
    const Case cases[] = {
        {"notes in a writable folder", false, true, "adjacent"},
        {"notes in a read-only folder", false, false, "fallback"},
        {"fallback copy in a writable store", true, true, "fallback"},
        {"fallback copy in a read-only store", true, false, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir.path() / "books");
        const std::string pdf = dir.str("books/paper.pdf");
        const std::string store = dir.str("data/app.quenfel/annotations");
        const std::string fallback = store + "/" + fallback_file_name(pdf);
        // data and app.quenfel belong to the child. The store is made by root and handed over only
        // when the linked file is not the store's copy.
        make_folder_for_nobody(dir.str("data"));
        make_folder_for_nobody(dir.str("data/app.quenfel"));
        fs::create_directories(store);
        const std::string linked = c.fallback_copy ? fallback : adjacent_sidecar_path(pdf);
        // The second name gets a script text, which a write in place through the link would
        // change.
        const std::string other_name = dir.str(c.fallback_copy ? "data/app.quenfel/annotations/run.sh" : "books/run.sh");
        plant_writable(other_name, "#!/bin/sh\necho safe\n");
        // linked becomes another name for other_name's file.
        fs::create_hard_link(other_name, linked);
        // parent_folder(linked) is the books folder or the store, depending on the case.
        if (c.folder_writable) ::chown(parent_folder(linked).c_str(), kNobody, kNobody);
        if (!c.fallback_copy) ::chown(store.c_str(), kNobody, kNobody);
        const Result<std::string> app_dir = dir.str("data/app.quenfel");

        // Exit 1 means written beside the PDF, 2 means written to the store's copy, 3 means
        // refused for more than one name, 4 means another error and 5 means another path.
        const int status = run_unprivileged([&] {
            Result<std::string> written = write_sidecar(app_dir, pdf, "## p.1 — new entry\n");
            if (!written) return written.error().find("more than one name") != std::string::npos ? 3 : 4;
            return written.value() == adjacent_sidecar_path(pdf) ? 1 : written.value() == fallback ? 2 : 5;
        });
        if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
        const int expected = std::string(c.answer) == "adjacent" ? 1 : std::string(c.answer) == "fallback" ? 2 : 3;
        EXPECT_EQ(status, expected);
        // Whatever happened, the other name keeps its text.
        EXPECT_EQ(read_file(other_name), "#!/bin/sh\necho safe\n");
        // When a file was written, the path reported holds exactly the new entry.
        if (expected != 3) {
            EXPECT_EQ(read_file(status == 1 ? adjacent_sidecar_path(pdf) : fallback), "## p.1 — new entry\n");
        }
    }
}

}  // namespace
}  // namespace quenfel::testing
