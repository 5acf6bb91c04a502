#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "dispatch/crash_harness.h"
#include "dispatch/support.h"
#include "stores/readable_file.h"
#include "stores/sidecar_store.h"
#include "stores/xxh3_hex.h"

namespace quenfel::testing {
namespace {

using nlohmann::json;

class SidecarStoreTest : public ::testing::Test {
protected:
    SidecarStoreTest() : data_home_("XDG_DATA_HOME", dir_.str("data")) {
        fs::create_directories(dir_.path() / "books");
        write_file(dir_.str("books/report.final.pdf"), "%PDF");
    }

    Result<std::string> app_dir() const { return dir_.str("data/app.quenfel"); }
    std::string store() const { return dir_.str("data/app.quenfel/annotations"); }
    std::string index_file() const { return store() + "/index.json"; }
    std::string fallback_for(const std::string& pdf) const { return store() + "/" + fallback_file_name(pdf); }
    std::string pdf() const { return dir_.str("books/report.final.pdf"); }
    std::string adjacent() const { return dir_.str("books/report.final.annotations.md"); }

    shell::Response call(const std::string& command, json body) { return call_command(app_, command, std::move(body)); }

    TempDir dir_;
    ScopedEnv data_home_;
    FakeApp app_;
};

TEST_F(SidecarStoreTest, ReadWithoutSidecarRecordsThePdfButCreatesNoFile) {
    shell::Response r = call("read_sidecar", {{"pdfPath", pdf()}});
    ASSERT_EQ(r.kind, shell::Response::Kind::Json) << r.error;
    EXPECT_EQ(r.json, (json{{"text", ""}, {"location", adjacent()}}));
    EXPECT_TRUE(fs::is_directory(store()));
    EXPECT_EQ(json::parse(read_file(index_file())), (json{{pdf(), fallback_file_name(pdf())}}));
    EXPECT_FALSE(fs::exists(fallback_for(pdf())));
    EXPECT_FALSE(fs::exists(adjacent()));
}

TEST_F(SidecarStoreTest, AdjacentSidecarIsReadWithoutTouchingTheStore) {
    write_file(adjacent(), "# notes\r\n");
    shell::Response r = call("read_sidecar", {{"pdfPath", pdf()}});
    EXPECT_EQ(r.json, (json{{"text", "# notes\r\n"}, {"location", adjacent()}}));
    EXPECT_FALSE(fs::exists(dir_.str("data")));
}

TEST_F(SidecarStoreTest, WriteThenReadNextToThePdf) {
    for (const auto& [name, sidecar] : std::vector<std::pair<std::string, std::string>>{
             {"Notes.PDF", "Notes.annotations.md"}, {".pdf", ".pdf.annotations.md"}, {"README", "README.annotations.md"}}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.str("books/" + name);
        shell::Response written = call("write_sidecar", {{"pdfPath", path}, {"text", "text of " + name}});
        EXPECT_EQ(written.json, dir_.str("books/" + sidecar));
        EXPECT_EQ(read_file(dir_.str("books/" + sidecar)), "text of " + name);
        EXPECT_EQ(call("read_sidecar", {{"pdfPath", path}}).json,
                  (json{{"text", "text of " + name}, {"location", dir_.str("books/" + sidecar)}}));
    }
    EXPECT_FALSE(fs::exists(store())) << "writing next to the PDF needs no store";
}

TEST_F(SidecarStoreTest, EmptyTextWritesAnEmptyFile) {
    write_file(adjacent(), "old");
    EXPECT_EQ(call("write_sidecar", {{"pdfPath", pdf()}, {"text", ""}}).json, adjacent());
    EXPECT_TRUE(fs::exists(adjacent()));
    EXPECT_EQ(read_file(adjacent()), "");
}

TEST_F(SidecarStoreTest, UnwritableFolderFallsBackToTheStoreAndReadsFindIt) {
    // A regular file where the folder should be: no write can succeed there.
    const std::string pdf_path = dir_.str("books/report.final.pdf/inner.pdf");
    shell::Response written = call("write_sidecar", {{"pdfPath", pdf_path}, {"text", "kept"}});
    EXPECT_EQ(written.json, fallback_for(pdf_path));
    EXPECT_EQ(read_file(fallback_for(pdf_path)), "kept");
    EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf_path}}).json,
              (json{{"text", "kept"}, {"location", fallback_for(pdf_path)}, {"basedOn", ""}}));
}

TEST_F(SidecarStoreTest, ReadOnlyFolderForAnUnprivilegedUser) {
    fs::create_directories(dir_.path() / "data");
    ::chown(dir_.str("data").c_str(), 65534, 65534);
    int status = run_unprivileged([&] {
        Result<std::string> written = write_sidecar(app_dir(), pdf(), "from nobody");
        if (!written || written.value() != fallback_for(pdf())) return 1;
        Result<SidecarContent> read = read_sidecar(app_dir(), pdf());
        if (!read || read.value().text != "from nobody" || read.value().location != fallback_for(pdf())) return 2;
        return 0;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(adjacent()));
}

TEST_F(SidecarStoreTest, WritableSidecarInAReadOnlyFolderIsWrittenInPlace) {
    write_file(adjacent(), "before");
    ::chmod(adjacent().c_str(), 0666);  // the folder stays root's 0755
    // The store holds the old text while the file is written.
    fs::create_directories(dir_.path() / "data");
    ::chown(dir_.str("data").c_str(), 65534, 65534);
    int status = run_unprivileged([&] {
        Result<std::string> written = write_sidecar(app_dir(), pdf(), "after");
        return written && written.value() == adjacent() ? 0 : 1;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(adjacent()), "after");
    EXPECT_TRUE(fs::is_empty(store())) << "a writable sidecar never sends the text to the store, nor leaves a copy";
}

TEST_F(SidecarStoreTest, ReadOnlySidecarIsNotReplacedBehindItsOwnersBack) {
    fs::create_directories(dir_.path() / "data");
    ::chown(dir_.str("data").c_str(), 65534, 65534);
    ::chown(dir_.str("books").c_str(), 65534, 65534);  // the folder is writable
    write_file(adjacent(), "protected");
    ::chmod(adjacent().c_str(), 0444);
    ::chown(adjacent().c_str(), 65534, 65534);
    int status = run_unprivileged([&] {
        Result<std::string> written = write_sidecar(app_dir(), pdf(), "new");
        if (!written || written.value() != fallback_for(pdf())) return 1;
        // What was written is what is read back, from where it went.
        Result<SidecarContent> read = read_sidecar(app_dir(), pdf());
        return read && read.value().text == "new" && read.value().location == fallback_for(pdf()) ? 0 : 2;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(adjacent()), "protected");
}

// The reader writes as an unprivileged user beside a sidecar it may not
// change; the file's owner (root here) edits it, moves its clock, makes it
// writable and deletes it in between. Which copy a read answers with depends
// only on the adjacent text the fallback copy took over from.
class FallbackCopyTest : public SidecarStoreTest {
protected:
    FallbackCopyTest() {
        fs::create_directories(dir_.path() / "data");
        ::chown(dir_.str("data").c_str(), 65534, 65534);
        write_file(adjacent(), "A");
        ::chmod(adjacent().c_str(), 0644);
    }

    // The path the reader's write went to, "" when it failed.
    std::string write_as_reader(const std::string& text) {
        std::string written;
        int status = run_unprivileged([&] {
            Result<std::string> result = write_sidecar(app_dir(), pdf(), text);
            if (!result) return 1;
            return result.value() == adjacent() ? 10 : result.value() == fallback_for(pdf()) ? 11 : 2;
        });
        if (status == 10) return adjacent();
        if (status == 11) return fallback_for(pdf());
        return status == -1 ? "skip" : "";
    }

    json read_now() { return call("read_sidecar", {{"pdfPath", pdf()}}).json; }

    void set_time(const std::string& path, std::chrono::seconds from_now) {
        fs::last_write_time(path, fs::file_time_type::clock::now() + from_now);
    }
};

TEST_F(FallbackCopyTest, IsReadOnlyWhileTheAdjacentTextIsTheOneItTookOverFrom) {
    const std::string written = write_as_reader("A + x");
    if (written == "skip") GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(written, fallback_for(pdf()));
    const json in_use{{"text", "A + x"}, {"location", fallback_for(pdf())}, {"basedOn", "A"}};
    EXPECT_EQ(read_now(), in_use);

    // A clock far ahead or behind on the adjacent file changes nothing, nor
    // does a sync tool writing the same bytes again.
    set_time(adjacent(), std::chrono::hours(24 * 365));
    EXPECT_EQ(read_now(), in_use) << "clock ahead";
    set_time(adjacent(), -std::chrono::hours(24 * 365));
    EXPECT_EQ(read_now(), in_use) << "clock behind";
    write_file(adjacent(), "A");
    EXPECT_EQ(read_now(), in_use) << "same bytes again";

    // The owner edits the file and a sync tool puts the old time back: the
    // page is given both sides and the base to merge them against.
    write_file(adjacent(), "B");
    set_time(adjacent(), -std::chrono::hours(24 * 365));
    EXPECT_EQ(read_now(), (json{{"text", "B"}, {"location", adjacent()}, {"fallback", "A + x"}, {"fallbackLocation", fallback_for(pdf())}, {"fallbackBase", "A"}}));

    // The reader's next write (both sides' entries) takes over from "B".
    ASSERT_EQ(write_as_reader("B + x"), fallback_for(pdf()));
    EXPECT_EQ(read_now(), (json{{"text", "B + x"}, {"location", fallback_for(pdf())}, {"basedOn", "B"}}));

    // Made writable again: the write goes next to the PDF and the copy is
    // set aside, so nothing deleted since can come back from it.
    ::chmod(adjacent().c_str(), 0666);
    ASSERT_EQ(write_as_reader("B + x + y"), adjacent());
    EXPECT_EQ(read_now(), (json{{"text", "B + x + y"}, {"location", adjacent()}}));
    EXPECT_FALSE(fs::exists(fallback_for(pdf())));
    EXPECT_EQ(read_file(fallback_for(pdf()) + ".replaced"), "B + x") << "the old copy stays on disk";
    ASSERT_EQ(write_as_reader("B + y"), adjacent());
    EXPECT_EQ(read_now(), (json{{"text", "B + y"}, {"location", adjacent()}}));
}

// A file that went (a share gone, a sync tool deleting it before it writes
// it anew) is not an empty one: the copy keeps the base it recorded, so the
// file coming back unchanged leaves the copy in use, and one that changed is
// merged against what the copy was built from.
TEST_F(FallbackCopyTest, OutlivesTheAdjacentFile) {
    const std::string written = write_as_reader("A + x");
    if (written == "skip") GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(written, fallback_for(pdf()));
    fs::remove(adjacent());
    const json in_use{{"text", "A + x"}, {"location", fallback_for(pdf())}, {"basedOn", "A"}};
    EXPECT_EQ(read_now(), in_use);

    // Written again while no adjacent file exists, with the base the page
    // read or with none named: the record stays.
    ::chmod(dir_.str("books").c_str(), 0755);
    ASSERT_EQ(write_as_reader("A + y"), fallback_for(pdf()));
    EXPECT_EQ(read_file(fallback_for(pdf()) + ".base"), "A");
    fs::create_directories(adjacent());
    EXPECT_EQ(read_now(), (json{{"text", "A + y"}, {"location", fallback_for(pdf())}, {"basedOn", "A"}})) << "a folder there";
    fs::remove(adjacent());

    write_file(adjacent(), "A");
    EXPECT_EQ(read_now(), (json{{"text", "A + y"}, {"location", fallback_for(pdf())}, {"basedOn", "A"}})) << "back unchanged";
    write_file(adjacent(), "C");
    EXPECT_EQ(read_now(), (json{{"text", "C"}, {"location", adjacent()}, {"fallback", "A + y"}, {"fallbackLocation", fallback_for(pdf())}, {"fallbackBase", "A"}}));
}

// The base is what the page says it merged, byte for byte, not the adjacent
// text when the write arrives: an entry added beside the PDF in between is
// still new to the next merge.
TEST_F(FallbackCopyTest, RecordsTheBaseThePageMerged) {
    std::string written;
    int status = run_unprivileged([&] {
        Result<std::string> result = write_sidecar(app_dir(), pdf(), "A + x", std::string("A\r\n\xe2\x80\xa8"));
        return result && result.value() == fallback_for(pdf()) ? 0 : 1;
    });
    if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(fallback_for(pdf()) + ".base"), "A\r\n\xe2\x80\xa8");
    EXPECT_EQ(call("write_sidecar", {{"pdfPath", pdf()}, {"text", "t"}, {"basedOn", 5}}).error,
              "invalid args `basedOn` for command `write_sidecar`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(read_now(), (json{{"text", "A"}, {"location", adjacent()}, {"fallback", "A + x"}, {"fallbackLocation", fallback_for(pdf())},
                                {"fallbackBase", "A\r\n\xe2\x80\xa8"}}));
}

// Older copies recorded a digest of their base: while it matches, the copy
// is in use and its base is the adjacent text; otherwise the base is unknown
// and the page keeps every entry of both sides.
TEST_F(SidecarStoreTest, AnOlderCopysDigestRecordStillChoosesTheCopy) {
    fs::create_directories(store());
    write_file(fallback_for(pdf()), "A + x");
    for (const auto& [record, adjacent_text, expected] : std::vector<std::tuple<std::string, std::string, json>>{
             {xxh3_hex("A"), "A", json{{"text", "A + x"}, {"location", fallback_for(pdf())}, {"basedOn", "A"}}},
             {xxh3_hex("A"), "B", json{{"text", "B"}, {"location", adjacent()}, {"fallback", "A + x"}, {"fallbackLocation", fallback_for(pdf())}}},
             {"none", "B", json{{"text", "B"}, {"location", adjacent()}, {"fallback", "A + x"}, {"fallbackLocation", fallback_for(pdf())}, {"fallbackBase", ""}}},
         }) {
        SCOPED_TRACE(record + " / " + adjacent_text);
        write_file(fallback_for(pdf()) + ".based-on", record);
        write_file(adjacent(), adjacent_text);
        EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).json, expected);
    }
}

// A copy that cannot be read is moved aside, never written over, and the
// answer says where it went; the entries beside the PDF stand meanwhile.
TEST_F(SidecarStoreTest, AnUnreadableCopyIsMovedAsideAndReported) {
    struct Case {
        std::string name;
        bool with_adjacent;
        std::function<void(const std::string&)> spoil;
        std::string reason;
    };
    const std::string copy = fallback_for(pdf());
    const std::string too_large = copy + " is larger than 64 MiB";
    const auto not_utf8 = [](const std::string& path) { write_file(path, "caf\xe9 A B"); };
    const auto oversized = [](const std::string& path) { fs::resize_file(path, kMaxWholeFileBytes + 1); };
    const auto nul_byte = [](const std::string& path) { write_file(path, "# notes\n" + std::string(1, '\0')); };
    for (const Case& c : std::vector<Case>{
             {"not UTF-8, beside an adjacent file", true, not_utf8, "stream did not contain valid UTF-8"},
             {"not UTF-8, alone", false, not_utf8, "stream did not contain valid UTF-8"},
             {"too large", true, oversized, too_large},
             {"a NUL byte, alone", false, nul_byte, copy + " is not a text file"},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(store());
        fs::remove(adjacent());
        fs::create_directories(store());
        write_file(copy, "A B");
        write_file(copy + ".base", "base");
        if (c.with_adjacent) write_file(adjacent(), "X");
        c.spoil(copy);
        const std::uintmax_t size = fs::file_size(copy);
        write_file(copy + ".unreadable", "kept earlier");

        shell::Response r = call("read_sidecar", {{"pdfPath", pdf()}});
        const json kept = json::array({{{"path", copy + ".unreadable-2"}, {"reason", c.reason}}});
        EXPECT_EQ(r.json, (json{{"text", c.with_adjacent ? "X" : ""}, {"location", adjacent()}, {"keptAside", kept}}));
        EXPECT_EQ(fs::file_size(copy + ".unreadable-2"), size) << "its bytes are kept";
        EXPECT_EQ(read_file(copy + ".unreadable"), "kept earlier") << "nothing is moved over";
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(copy + ".base")) << "the base went with its copy";
        EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).json.count("keptAside"), 0u) << "reported once";
    }
}

TEST_F(FallbackCopyTest, ACopyTheReaderMayNotReadIsMovedAside) {
    const std::string written = write_as_reader("A + x");
    if (written == "skip") GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ASSERT_EQ(written, fallback_for(pdf()));
    ::chmod(fallback_for(pdf()).c_str(), 0);
    ::chown(fallback_for(pdf()).c_str(), 0, 0);
    int status = run_unprivileged([&] {
        Result<SidecarContent> read = read_sidecar(app_dir(), pdf());
        if (!read || read.value().text != "A" || read.value().kept_aside.size() != 1) return 1;
        if (read.value().kept_aside[0].path != fallback_for(pdf()) + ".unreadable") return 2;
        return read.value().kept_aside[0].reason == "Permission denied (os error 13)" ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(fallback_for(pdf()) + ".unreadable"), "A + x");
}

TEST_F(SidecarStoreTest, FolderInTheSidecarsPlaceSendsTheEntriesToTheStore) {
    fs::create_directories(adjacent());
    EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).json, (json{{"text", ""}, {"location", fallback_for(pdf())}}));
    EXPECT_EQ(call("write_sidecar", {{"pdfPath", pdf()}, {"text", "t"}}).json, fallback_for(pdf()));
    EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).json,
              (json{{"text", "t"}, {"location", fallback_for(pdf())}, {"basedOn", ""}}));
    EXPECT_TRUE(fs::is_directory(adjacent()));
}

TEST_F(SidecarStoreTest, NonUtf8SidecarFailsEvenWithAFallbackFile) {
    fs::create_directories(store());
    write_file(fallback_for(pdf()), "fallback text");
    write_file(adjacent(), "caf\xe9");
    EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).error, "stream did not contain valid UTF-8");
}

TEST_F(SidecarStoreTest, TwoPathsToOneFileGetTwoFallbackEntries) {
    fs::create_symlink(dir_.path() / "books", dir_.path() / "alias");
    const std::string other = dir_.str("alias/../books/report.final.pdf");
    ASSERT_TRUE(fallback_sidecar_path(app_dir(), pdf()));
    ASSERT_TRUE(fallback_sidecar_path(app_dir(), other));
    EXPECT_EQ(json::parse(read_file(index_file())),
              (json{{pdf(), fallback_file_name(pdf())}, {other, fallback_file_name(other)}}));
    EXPECT_NE(fallback_file_name(pdf()), fallback_file_name(other));
}

TEST_F(SidecarStoreTest, IndexRewriteRules) {
    fs::create_directories(store());
    // Nothing in it: nothing to keep.
    for (const char* empty : {"", " \n"}) {
        write_file(index_file(), empty);
        ASSERT_TRUE(fallback_sidecar_path(app_dir(), pdf()));
        EXPECT_EQ(read_file(index_file()),
                  "{\n  " + json(pdf()).dump() + ": " + json(fallback_file_name(pdf())).dump() + "\n}");
        EXPECT_FALSE(fs::exists(index_file() + ".unreadable"));
    }

    // A known PDF keeps whatever value it has; the hash name is used all the same.
    write_file(index_file(), "{\"" + pdf() + "\": \"custom.md\", \"/other.pdf\": [1, {\"x\": null}]}");
    const std::string before = read_file(index_file());
    Result<std::string> path = fallback_sidecar_path(app_dir(), pdf());
    EXPECT_EQ(path.value(), fallback_for(pdf()));
    EXPECT_EQ(read_file(index_file()), before);

    // A new PDF is added; entries of any other type survive the rewrite.
    ASSERT_TRUE(fallback_sidecar_path(app_dir(), "/new.pdf"));
    json index = json::parse(read_file(index_file()));
    EXPECT_EQ(index["/other.pdf"], json::parse("[1, {\"x\": null}]"));
    EXPECT_EQ(index[pdf()], "custom.md");
    EXPECT_EQ(index["/new.pdf"], fallback_file_name("/new.pdf"));
}

// Bytes that are not text are not notes: a sidecar or fallback copy holding
// a NUL byte is refused as a sidecar that cannot be read, before anything
// goes to the page, and a sparse one (a few bytes in an archive, tens of MiB
// of NUL bytes unpacked) without its holes being read.
TEST_F(SidecarStoreTest, ASidecarHoldingANulByteIsNotAText) {
    const std::string mib(1024 * 1024, 'x');
    const std::vector<std::pair<const char*, std::string>> holdings = {
        {"a NUL first", std::string(1, '\0') + "# notes\n"},
        {"a NUL last", "# notes\n" + std::string(1, '\0')},
        {"a NUL past the first MiB", mib + std::string(1, '\0') + "tail"},
        {"24 MiB of holes", ""},
    };
    for (const auto& [what, bytes] : holdings) {
        SCOPED_TRACE(what);
        write_file(adjacent(), bytes);
        if (bytes.empty()) fs::resize_file(adjacent(), 24 * 1024 * 1024);
        const std::uintmax_t size = fs::file_size(adjacent());
        EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).error, adjacent() + " is not a text file");
        EXPECT_EQ(fs::file_size(adjacent()), size) << "the sidecar is left as it is";
    }

    // A fallback copy holding one is moved aside like any copy that cannot
    // be read (AnUnreadableCopyIsMovedAsideAndReported).
}

// An index that cannot be kept through a rewrite may still hold someone's
// entries: whatever the reason, it is moved aside with its bytes, never
// replaced, and a fresh index begins.
TEST_F(SidecarStoreTest, AnUnusableIndexIsMovedAsideForEveryReason) {
    // 200 KB that a pretty-printed rewrite would grow to gigabytes, and
    // that a recursive copy or dump could not survive.
    const std::string deep = "{\"/old.pdf\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const std::vector<std::pair<const char*, std::string>> reasons = {
        {"not UTF-8", "{\"/old.pdf\": \"\xff\xfe\"}"},
        {"a NUL byte", std::string("{\"/old.pdf\": \"a\0b\"}", 19)},
        {"not valid JSON", "not json"},
        {"something after the object", "{\"a\":1} trailing"},
        {"a list", "[\"/old.pdf\"]"},
        {"a text", "\"text\""},
        {"nested too deeply", deep},
        {"too large", ""},
    };
    const std::string fresh = "{\n  " + json(pdf()).dump() + ": " + json(fallback_file_name(pdf())).dump() + "\n}";
    auto read_in_child = [&] {
        return status_in_child([&] { return call("read_sidecar", {{"pdfPath", pdf()}}).kind == shell::Response::Kind::Json ? 0 : 1; });
    };
    for (const auto& [reason, bytes] : reasons) {
        SCOPED_TRACE(reason);
        fs::remove_all(store());
        fs::create_directories(store());
        write_file(index_file(), bytes);
        if (bytes.empty()) fs::resize_file(index_file(), 64 * 1024 * 1024 + 1);
        const std::uintmax_t size = fs::file_size(index_file());

        EXPECT_EQ(read_in_child(), 0);
        EXPECT_EQ(read_file(index_file()), fresh);
        ASSERT_TRUE(fs::exists(index_file() + ".unreadable"));
        EXPECT_EQ(fs::file_size(index_file() + ".unreadable"), size);
        if (!bytes.empty()) EXPECT_EQ(read_file(index_file() + ".unreadable"), bytes);

        // The place aside is taken: the next free name is used.
        write_file(index_file(), bytes.empty() ? "[]" : bytes);
        EXPECT_EQ(read_in_child(), 0);
        EXPECT_EQ(read_file(index_file()), fresh);
        EXPECT_TRUE(fs::exists(index_file() + ".unreadable-2"));
        EXPECT_EQ(fs::file_size(index_file() + ".unreadable"), size) << "a kept index is never replaced";
    }
}

// Nothing is created through a link, not even the index.
TEST_F(SidecarStoreTest, ADanglingLinkAtTheIndexIsNotWrittenThrough) {
    fs::create_directories(store());
    fs::create_directories(dir_.path() / "rc.d");
    fs::create_symlink(dir_.str("rc.d/index.json"), index_file());
    EXPECT_EQ(fallback_sidecar_path(app_dir(), pdf()).value(), fallback_for(pdf()));
    EXPECT_FALSE(fs::exists(dir_.str("rc.d/index.json")));
    EXPECT_TRUE(fs::is_symlink(index_file()));
}

TEST_F(SidecarStoreTest, SecondRecordingLeavesTheIndexUntouched) {
    ASSERT_TRUE(fallback_sidecar_path(app_dir(), "/b.pdf"));
    ASSERT_TRUE(fallback_sidecar_path(app_dir(), "/a.pdf"));
    const std::string before = read_file(index_file());
    EXPECT_EQ(before, "{\n  \"/a.pdf\": \"" + fallback_file_name("/a.pdf") + "\",\n  \"/b.pdf\": \"" +
                          fallback_file_name("/b.pdf") + "\"\n}");
    struct stat first {};
    ::stat(index_file().c_str(), &first);
    ASSERT_TRUE(fallback_sidecar_path(app_dir(), "/a.pdf"));
    struct stat second {};
    ::stat(index_file().c_str(), &second);
    EXPECT_EQ(read_file(index_file()), before);
    EXPECT_EQ(first.st_ino, second.st_ino) << "the index is not rewritten";
}

TEST_F(SidecarStoreTest, FailuresOfTheFallbackRoad) {
    const std::string unwritable_pdf = dir_.str("books/report.final.pdf/x.pdf");
    {
        ScopedEnv broken("XDG_DATA_HOME", dir_.str("books/report.final.pdf"));
        EXPECT_EQ(call("write_sidecar", {{"pdfPath", unwritable_pdf}, {"text", "t"}}).error,
                  "Not a directory (os error 20)");
        EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).error, "Not a directory (os error 20)");
    }
    fs::create_directories(fallback_for(unwritable_pdf));
    EXPECT_EQ(call("write_sidecar", {{"pdfPath", unwritable_pdf}, {"text", "t"}}).error,
              "伴生文件写入失败: " + fallback_for(unwritable_pdf) + " is not a regular .md file");
    EXPECT_EQ(fallback_sidecar_path(fail("unknown path"), pdf()).error(), "unknown path");
}

TEST_F(SidecarStoreTest, UnwritableIndexIsIgnored) {
    fs::create_directories(index_file());  // a folder where the index should be
    Result<std::string> path = fallback_sidecar_path(app_dir(), pdf());
    EXPECT_EQ(path.value(), fallback_for(pdf()));
}

TEST_F(SidecarStoreTest, ASymlinkedSidecarStaysALinkAndKeepsItsMode) {
    fs::create_directories(dir_.path() / "elsewhere");
    write_file(dir_.str("elsewhere/real.md"), "old");
    ::chmod(dir_.str("elsewhere/real.md").c_str(), 0604);
    fs::create_symlink("../elsewhere/real.md", adjacent());

    EXPECT_EQ(call("write_sidecar", {{"pdfPath", pdf()}, {"text", "new"}}).json, dir_.str("elsewhere/real.md"));
    EXPECT_TRUE(fs::is_symlink(adjacent()));
    EXPECT_EQ(read_file(dir_.str("elsewhere/real.md")), "new");
    EXPECT_EQ(mode_of(dir_.str("elsewhere/real.md")), 0604u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "elsewhere"), fs::directory_iterator{}), 1)
        << "no temporary file is left behind";
}

TEST_F(SidecarStoreTest, ALinkLoopInTheSidecarsPlaceIsLeftAlone) {
    fs::create_symlink(dir_.path() / "books" / "loop.md", adjacent());
    fs::create_symlink(adjacent(), dir_.path() / "books" / "loop.md");
    EXPECT_EQ(call("write_sidecar", {{"pdfPath", pdf()}, {"text", "t"}}).json, fallback_for(pdf()));
    EXPECT_TRUE(fs::is_symlink(adjacent()));
    EXPECT_EQ(call("read_sidecar", {{"pdfPath", pdf()}}).json,
              (json{{"text", "t"}, {"location", fallback_for(pdf())}, {"basedOn", ""}}));
}

TEST_F(SidecarStoreTest, NewSidecarGetsTheUsualMode) {
    mode_t old = ::umask(022);
    EXPECT_EQ(call("write_sidecar", {{"pdfPath", pdf()}, {"text", "x"}}).json, adjacent());
    ::umask(old);
    EXPECT_EQ(mode_of(adjacent()), 0644u);
}

}  // namespace
}  // namespace quenfel::testing
