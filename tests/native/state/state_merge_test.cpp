// Two instances on one state file: each keeper saves what its page sends,
// built from what that page loaded or last saved, and neither undoes the
// other's places, recents, settings or drafts.
#include <gtest/gtest.h>

#include <chrono>

#include "dispatch/support.h"
#include "stores/state_merge.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

using nlohmann::json;

json place(int page, double at) { return {{"page", page}, {"ratio", 0.5}, {"at", at}}; }

// What the page of an instance does: it loads once, then sends its whole
// state (never the other instance's entries) with the state it built it from.
struct Instance {
    StateKeeper keeper;
    json sent = json::object();

    void load(const std::string& path) {
        Result<LoadedState> loaded = keeper.load(path);
        ASSERT_TRUE(loaded) << loaded.error();
        sent = loaded.value().value;
    }
    void save(const std::string& path, const json& state) {
        const json base = sent;
        ASSERT_TRUE(keeper.save(path, state, &base));
        sent = state;
    }
};

struct Step {
    char who;      // 'A' or 'B'
    char action;   // 'l' load, 's' save `state`, 'q' quit (the end's write), 'w' `state` written by another program
    json state = json::object();
};

struct Sequence {
    const char* name;
    json file;  // the state file before either starts; null for none
    std::vector<Step> steps;
    json expected;
};

TEST(StateMerge, TwoWritersSequencesKeepBoth) {
    const json base_settings = {{"theme", "system"}, {"darkPdf", "smart"}};
    const std::vector<Sequence> sequences = {
        {"each reads its own document",
         nullptr,
         {{'A', 'l'},
          {'B', 'l'},
          {'A', 's', {{"recents", {"/a.pdf"}}, {"positions", {{"/a.pdf", place(40, 3)}}}}},
          {'B', 's', {{"recents", {"/b.pdf"}}, {"positions", {{"/b.pdf", place(7, 4)}}}}},
          {'A', 'q'},
          {'B', 'q'}},
         {{"recents", {"/b.pdf", "/a.pdf"}}, {"positions", {{"/a.pdf", place(40, 3)}, {"/b.pdf", place(7, 4)}}}}},
        {"an instance opened earlier does not set a place back",
         {{"recents", {"/a.pdf"}}, {"positions", {{"/a.pdf", place(30, 1)}}}},
         {{'B', 'l'},
          {'A', 'l'},
          {'A', 's', {{"recents", {"/a.pdf"}}, {"positions", {{"/a.pdf", place(40, 3)}}}}},
          // B still shows page 30 and saves its view: an older recording.
          {'B', 's', {{"recents", {"/a.pdf"}}, {"positions", {{"/a.pdf", place(30, 1)}}}, {"settings", {{"theme", "dark"}}}}},
          {'A', 'q'},
          {'B', 'q'}},
         {{"recents", {"/a.pdf"}},
          {"positions", {{"/a.pdf", place(40, 3)}}},
          {"settings", {{"theme", "dark"}}}}},
        {"settings: the last change of each key wins",
         {{"settings", base_settings}},
         {{'A', 'l'},
          {'B', 'l'},
          {'A', 's', {{"settings", {{"theme", "dark"}, {"darkPdf", "smart"}}}}},
          {'B', 's', {{"settings", {{"theme", "system"}, {"darkPdf", "off"}}}}},
          {'A', 's', {{"settings", {{"theme", "light"}, {"darkPdf", "smart"}}}}},
          {'B', 'q'}},
         {{"settings", {{"theme", "light"}, {"darkPdf", "off"}}}}},
        // Clocks set back (an NTP correction) or run ahead (a dual-boot
        // clock): the side that moved a place since its base keeps it.
        {"a clock set back: this instance's newer place replaces its own older save",
         nullptr,
         {{'A', 'l'},
          {'A', 's', {{"positions", {{"/a.pdf", place(50, 1e12 + 8 * 3600e3)}}}}},
          {'A', 's', {{"positions", {{"/a.pdf", place(80, 1e12)}}}}},
          {'A', 'q'}},
         {{"positions", {{"/a.pdf", place(80, 1e12)}}}}},
        {"a clock run ahead elsewhere: a place the other only loaded does not hold this one back",
         {{"positions", {{"/a.pdf", place(50, 9e12)}}}},
         {{'B', 'l'},
          {'A', 'l'},
          {'A', 's', {{"positions", {{"/a.pdf", place(80, 1e12)}}}}},
          {'B', 's', {{"positions", {{"/a.pdf", place(50, 9e12)}}}, {"settings", {{"theme", "dark"}}}}},
          {'B', 'q'},
          {'A', 'q'}},
         {{"positions", {{"/a.pdf", place(80, 1e12)}}}, {"settings", {{"theme", "dark"}}}}},
        {"both moved the place: the later recording wins, whichever clock is behind",
         {{"positions", {{"/a.pdf", place(1, 1)}}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'A', 's', {{"positions", {{"/a.pdf", place(40, 100)}}}}},
          {'B', 's', {{"positions", {{"/a.pdf", place(60, 50)}}}}},
          {'A', 'q'},
          {'B', 'q'}},
         {{"positions", {{"/a.pdf", place(40, 100)}}}}},
        {"a hash changed by one side wins whatever the places' times",
         {{"hashes", {{"/x.pdf", "aaaa"}}}, {"positions", {{"/x.pdf", place(1, 1)}}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'B', 's', {{"hashes", {{"/x.pdf", "aaaa"}}}, {"positions", {{"/x.pdf", place(3, 9e12)}}}}},
          {'A', 's', {{"hashes", {{"/x.pdf", "bbbb"}}}, {"positions", {{"/x.pdf", place(2, 1e12)}}}}},
          {'A', 'q'}},
         {{"hashes", {{"/x.pdf", "bbbb"}}}, {"positions", {{"/x.pdf", place(3, 9e12)}}}}},
        {"a place this instance dropped goes",
         {{"positions", {{"/old.pdf", place(2, 1)}, {"/kept.pdf", place(5, 1)}}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'A', 's', {{"positions", {{"/kept.pdf", place(5, 1)}, {"/a.pdf", place(1, 5)}}}}},
          {'B', 'q'},
          {'A', 'q'}},
         {{"positions", {{"/kept.pdf", place(5, 1)}, {"/a.pdf", place(1, 5)}}}}},
        // Dropping is only tidying; a place still held is never lost.
        {"a place dropped by one instance stays while the other holds it",
         {{"positions", {{"/old.pdf", place(2, 1)}, {"/kept.pdf", place(5, 1)}}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'A', 's', {{"positions", {{"/kept.pdf", place(5, 1)}, {"/a.pdf", place(1, 5)}}}}},
          {'B', 's', {{"positions", {{"/old.pdf", place(2, 1)}, {"/kept.pdf", place(9, 6)}}}}},
          {'A', 'q'}},
         {{"positions", {{"/old.pdf", place(2, 1)}, {"/kept.pdf", place(9, 6)}, {"/a.pdf", place(1, 5)}}}}},
        {"hashes: a changed hash wins over an unchanged one, both changed by the later place",
         {{"hashes", {{"/x.pdf", "aaaa"}, {"/y.pdf", "cccc"}}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'B', 's', {{"hashes", {{"/x.pdf", "bbbb"}, {"/y.pdf", "dddd"}}}, {"positions", {{"/y.pdf", place(1, 9)}}}}},
          {'A', 's', {{"hashes", {{"/x.pdf", "aaaa"}, {"/y.pdf", "eeee"}}}, {"positions", {{"/y.pdf", place(1, 2)}}}}},
          {'A', 'q'}},
         {{"hashes", {{"/x.pdf", "bbbb"}, {"/y.pdf", "dddd"}}}, {"positions", {{"/y.pdf", place(1, 9)}}}}},
        {"recents: this instance's opened files first, then the file's, none twice",
         {{"recents", {"/1.pdf", "/2.pdf", "/3.pdf"}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'B', 's', {{"recents", {"/b.pdf", "/1.pdf", "/2.pdf", "/3.pdf"}}}},
          {'A', 's', {{"recents", {"/3.pdf", "/a.pdf", "/1.pdf", "/2.pdf"}}}},
          {'B', 'q'}},
         {{"recents", {"/3.pdf", "/a.pdf", "/b.pdf", "/1.pdf", "/2.pdf"}}}},
        {"note drafts per document: one taken back goes, the other's new one stays",
         {{"noteDrafts", {{"/a.pdf", "draft a"}}}},
         {{'A', 'l'},
          {'B', 'l'},
          {'B', 's', {{"noteDrafts", {{"/a.pdf", "draft a"}, {"/b.pdf", "draft b"}}}}},
          // A offered its draft back and the user took it: A sends none.
          {'A', 's', json::object()},
          {'A', 'q'}},
         {{"noteDrafts", {{"/b.pdf", "draft b"}}}}},
        {"the member goes once no draft is left",
         {{"noteDrafts", {{"/a.pdf", "draft a"}}}, {"recents", {"/a.pdf"}}},
         {{'A', 'l'}, {'B', 'l'}, {'A', 's', {{"recents", {"/a.pdf"}}}}, {'B', 'q'}, {'A', 'q'}},
         {{"recents", {"/a.pdf"}}}},
        {"members of a newer version stay as the file holds them",
         {{"bookmarks", {{"/a.pdf", {1, 5}}}}, {"settings", {{"theme", "dark"}, {"future", 1}}}},
         {{'A', 'l'},
          {'A', 's', {{"settings", {{"theme", "light"}, {"future", 1}}}, {"recents", {"/a.pdf"}}}},
          {'A', 'q'}},
         {{"bookmarks", {{"/a.pdf", {1, 5}}}}, {"settings", {{"theme", "light"}, {"future", 1}}}, {"recents", {"/a.pdf"}}}},
        {"the quit writes what the file lost meanwhile",
         nullptr,
         {{'A', 'l'},
          {'A', 's', {{"recents", {"/a.pdf"}}, {"positions", {{"/a.pdf", place(40, 3)}}}}},
          // An older program, or a restored copy, writes without it.
          {'B', 'w', {{"recents", {"/b.pdf"}}}},
          {'A', 'q'}},
         {{"recents", {"/b.pdf", "/a.pdf"}}, {"positions", {{"/a.pdf", place(40, 3)}}}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        TempDir dir;
        const std::string path = dir.str("state.json");
        if (!sequence.file.is_null()) write_file(path, serialize_state(sequence.file));
        Instance a, b;
        for (const Step& step : sequence.steps) {
            Instance& instance = step.who == 'A' ? a : b;
            if (step.action == 'l') instance.load(path);
            if (step.action == 's') instance.save(path, step.state);
            if (step.action == 'q') instance.keeper.write_at_end();
            if (step.action == 'w') write_file(path, serialize_state(step.state));
        }
        EXPECT_EQ(json::parse(read_file(path)), sequence.expected);
    }
}

TEST(StateMerge, ARecentsListMergedKeepsTheLimit) {
    json theirs = json::array();
    for (int i = 0; i < 20; ++i) theirs.push_back("/t" + std::to_string(i) + ".pdf");
    const json merged = merge_states({{"recents", {"/new.pdf", "/t0.pdf"}}}, {{"recents", {"/t0.pdf"}}},
                                     {{"recents", theirs}});
    ASSERT_EQ(merged["recents"].size(), kMergedRecentsLimit);
    EXPECT_EQ(merged["recents"][0], "/new.pdf");
    EXPECT_EQ(merged["recents"][1], "/t0.pdf");
    EXPECT_EQ(merged["recents"][19], "/t18.pdf");
}

TEST(StateMerge, AMemberOfAnotherTypeCountsAsNone) {
    struct Case {
        const char* name;
        json ours, base, theirs, expected;
    };
    const std::vector<Case> cases = {
        {"the file's recents a text", {{"recents", {"/a.pdf"}}}, json::object(), {{"recents", "/x.pdf"}},
         {{"recents", {"/a.pdf"}}}},
        {"the file's positions a list", {{"positions", {{"/a.pdf", place(1, 1)}}}}, json::object(),
         {{"positions", {1, 2}}}, {{"positions", {{"/a.pdf", place(1, 1)}}}}},
        {"the page does not speak of it", {{"recents", {"/a.pdf"}}}, json::object(), {{"positions", {1, 2}}},
         {{"recents", {"/a.pdf"}}, {"positions", {1, 2}}}},
        {"a state that is no object is written as it is", json::array({1, 2}), json::object(), {{"a", 1}},
         json::array({1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merge_states(c.ours, c.base, c.theirs), c.expected);
    }
}

class StateFileTest : public ::testing::Test {
protected:
    StateFileTest() : data_home_("XDG_DATA_HOME", dir_.str("data")) {
        app_.managed().manage(std::make_shared<StateKeeper>());
    }
    shell::Response call(const std::string& command, json body = json::object()) {
        return call_command(app_, command, std::move(body));
    }
    std::string app_dir() const { return dir_.str("data/app.quenfel"); }
    std::string state_file() const { return app_dir() + "/state.json"; }

    TempDir dir_;
    ScopedEnv data_home_;
    FakeApp app_;
};

// Only "no such file" is no state: a file that cannot be examined or opened
// is a state this session never saw, so it saves nothing over it and says
// why. Run as an unprivileged user, for whom the permission bits hold.
TEST_F(StateFileTest, AStateFileThatCannotBeExaminedIsNeverSavedOver) {
    struct Case {
        const char* name;
        mode_t folder_mode;
        mode_t file_mode;
        const char* code;
    };
    const Case cases[] = {
        {"a folder that cannot be searched", 0600, 0644, "stat-failed"},
        {"a folder closed to all", 0000, 0644, "stat-failed"},
        {"a file that cannot be opened", 0700, 0000, "open-failed"},
    };
    const std::string real = R"({"positions":{"/a.pdf":{"at":1,"page":40,"ratio":0}},"recents":["/a.pdf"],)"
                             R"("settings":{"theme":"dark"}})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.str("data"));
        fs::create_directories(app_dir());
        write_file(state_file(), real);
        ::chown(dir_.str("data").c_str(), 65534, 65534);
        ::chown(app_dir().c_str(), 65534, 65534);
        ::chown(state_file().c_str(), 65534, 65534);
        ::chmod(state_file().c_str(), c.file_mode);
        ::chmod(app_dir().c_str(), c.folder_mode);
        const int status = run_unprivileged([&] {
            shell::Response loaded = call("load_state");
            if (loaded.kind != shell::Response::Kind::Error) return 1;
            if (loaded.error != state_file() + ": Permission denied (os error 13)") return 2;
            if (loaded.error_code != c.code) return 3;
            shell::Response saved = call("save_state", {{"state", {{"recents", json::array()}}}});
            if (saved.kind != shell::Response::Kind::Error || saved.error_code != "state-unusable") return 4;
            if (saved.error.find("Permission denied (os error 13)") == std::string::npos) return 5;
            // Its folder mended, the end of the program still writes nothing:
            // this session never saw the state.
            ::chmod(app_dir().c_str(), 0700);
            ::chmod(state_file().c_str(), 0644);
            app_.managed().try_get<StateKeeper>()->write_at_end();
            return 0;
        });
        if (status == -1) GTEST_SKIP() << "needs root to switch to an unprivileged user";
        EXPECT_EQ(status, 0);
        ::chmod(app_dir().c_str(), 0755);
        ::chmod(state_file().c_str(), 0644);
        EXPECT_EQ(read_file(state_file()), real);
        EXPECT_EQ(std::distance(fs::directory_iterator(app_dir()), fs::directory_iterator{}), 1);
    }
    // Readable again: the next start loads it, and saves merge into it.
    EXPECT_EQ(call("load_state").json, json::parse(real));
    EXPECT_EQ(call("save_state", {{"state", {{"settings", {{"theme", "light"}}}}}}).json, nullptr);
    EXPECT_EQ(json::parse(read_file(state_file()))["recents"], json::array({"/a.pdf"}));
}

// Members the program uses but of another type are dropped by the next
// save; the whole file is copied aside once before that, and the file
// itself is still used.
TEST_F(StateFileTest, AMemberOfTheWrongTypeIsKeptAsideOnceBeforeItIsDropped) {
    fs::create_directories(app_dir());
    const std::string original = R"({"bookmarks":{"/a.pdf":[3]},"positions":[1,2],"recents":"/x.pdf",)"
                                 R"("settings":{"theme":"dark"}})";
    write_file(state_file(), original);
    EXPECT_EQ(call("load_state").json, json::parse(original));
    ASSERT_EQ(app_.emitted.size(), 1u);
    EXPECT_EQ(app_.emitted[0].second, (json{{"path", state_file() + ".unreadable"},
                                            {"reason", "\"recents\" is not a list; \"positions\" is not an object"},
                                            {"copy", true}}));
    EXPECT_EQ(read_file(state_file() + ".unreadable"), original);
    EXPECT_EQ(read_file(state_file()), original);

    // The page took what fits: settings; it sends its defaults for the rest.
    app_.emitted.clear();
    const json sent = {{"settings", {{"theme", "dark"}}}, {"recents", json::array()}, {"positions", json::object()},
                       {"hashes", json::object()}};
    EXPECT_EQ(call("save_state", {{"state", sent}, {"base", sent}}).json, nullptr);
    EXPECT_TRUE(app_.emitted.empty()) << "the same bytes are kept aside only once";
    EXPECT_EQ(read_file(state_file()), R"({"bookmarks":{"/a.pdf":[3]},"hashes":{},"positions":{},"recents":[],)"
                                       R"("settings":{"theme":"dark"}})");
    EXPECT_FALSE(fs::exists(state_file() + ".unreadable-2"));
}

// Every name a file could be kept aside under is taken: nothing is read in
// its place and nothing saved over it, and the failure says so by its code.
TEST_F(StateFileTest, NoFreeNameLeftFailsTheLoadWithItsOwnCode) {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"unreadable", "{,}"},
        {"wrong type", R"({"recents":"/x.pdf"})"},
    };
    for (const auto& [what, text] : files) {
        SCOPED_TRACE(what);
        fs::remove_all(app_dir());
        fs::create_directories(app_dir());
        write_file(state_file() + ".unreadable", "kept");
        for (int n = 2; n <= 100; ++n) write_file(state_file() + ".unreadable-" + std::to_string(n), "kept");
        write_file(state_file(), text);
        shell::Response loaded = call("load_state");
        EXPECT_EQ(loaded.error_code, "no-free-name");
        EXPECT_NE(loaded.error.find("no free name for " + state_file() + ".unreadable"), std::string::npos)
            << loaded.error;
        EXPECT_EQ(call("save_state", {{"state", json::object()}}).error_code, "state-unusable");
        EXPECT_EQ(read_file(state_file()), text);
    }
}

}  // namespace
}  // namespace quenfel::testing

namespace quenfel::testing {
namespace {

// Several processes saving at once: each read-merge-write holds the data
// folder's lock, so no save writes over one it did not read, and every
// instance's last places are in the file. Each save waits for the lock as
// long as it takes: on a busy machine a writer can wait for the others
// longer than the program's patience, after which it would save unlocked.
TEST(StateMerge, ConcurrentSavesFromSeveralProcessesLoseNothing) {
    TempDir dir;
    const std::string path = dir.str("state.json");
    constexpr int kWriters = 4;
    constexpr int kSaves = 30;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        if (pid == 0) {
            StateKeeper keeper(std::chrono::hours(24));
            json sent = json::object();
            json state = {{"positions", json::object()}};
            for (int n = 0; n < kSaves; ++n) {
                // Each save drops this writer's previous place and records a new one.
                state["positions"] = {{"/w" + std::to_string(w) + "-" + std::to_string(n), place(n, n)}};
                if (!keeper.save(path, state, &sent)) ::_exit(1);
                sent = state;
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const json positions = json::parse(read_file(path))["positions"];
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_TRUE(positions.contains("/w" + std::to_string(w) + "-" + std::to_string(kSaves - 1))) << positions.dump();
    }
    EXPECT_EQ(positions.size(), static_cast<std::size_t>(kWriters)) << positions.dump();
}

}  // namespace
}  // namespace quenfel::testing
