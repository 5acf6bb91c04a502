/*
 * Tests how the app's state file is read, written and set aside when it is unusable. load_text
 * writes the text into a fresh temporary folder and loads it, so the table tests can compare the
 * parsed object and any set-aside reason in one equality. The fixture points XDG_DATA_HOME at its
 * own temporary folder and registers a StateKeeper with a FakeApp. It then sends load_state and
 * save_state through dispatch_command and checks the answers, the files left on disk and the
 * events the app emitted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <base/bounded_json.h>

#include "commands/dispatch.h"
#include "dispatch/support.h"
#include "stores/app_data_dir.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

using nlohmann::json;

// What loading a state file holding the text answers: its object, and why
// it was moved aside when it was.
struct LoadedText {
    // The object the page would receive: an empty object when the file was set aside or the load
    // failed.
    json value;
    // Empty when the file stayed in place; otherwise the reason it was moved, or "failed: " plus
    // the error when the load itself returned one.
    std::optional<std::string> kept_aside_because;
    // Defaulted equality lets EXPECT_EQ compare a whole expected outcome at once.
    bool operator==(const LoadedText&) const = default;
};

// Each call gets its own TempDir, so no case sees another's file. A load error is folded into the
// reason with a "failed: " prefix, so an unexpected failure shows up as a mismatch rather than a
// crash.
LoadedText load_text(const std::string& text) {
    TempDir dir;
    const std::string path = dir.str("state.json");
    write_file(path, text);
    Result<LoadedState> loaded = load_state_file(path);
    if (!loaded) return {json::object(), "failed: " + loaded.error()};
    const auto& kept = loaded.value().kept_aside;
    return {loaded.value().value, kept ? std::optional<std::string>(kept->reason) : std::nullopt};
}

// gtest finds this overload and prints failures as the dumped object and the reason, or "in place"
// when nothing was moved.
void PrintTo(const LoadedText& loaded, std::ostream* out) {
    *out << loaded.value.dump() << " | " << loaded.kept_aside_because.value_or("in place");
}

TEST(StateText, ParsingTable) {
    const LoadedText not_json{json::object(), "not valid JSON"};
    const LoadedText not_object{json::object(), "not a JSON object"};
    struct Case {
        std::string text;
        LoadedText expected;
    };
    // Blank text gives an empty object without setting the file aside. Leading marks, in any
    // number, are skipped. Trailing space, newline, CR and tab are allowed, but form feed is not.
    // With duplicate keys the last value wins whole, with no merging. Comments, single quotes,
    // trailing commas, NaN and leading zeros are rejected.
    const std::vector<Case> cases = {
        {"", {json::object()}},
        {"   ", {json::object()}},
        {R"({"a":1})", {{{"a", 1}}}},
        {"\xEF\xBB\xBF{\"a\":1}", {{{"a", 1}}}},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", {{{"a", 1}}}},
        {" \xEF\xBB\xBF{}", not_json},  // only marks at the very start are skipped
        {"{\"a\":1} \n\r\t", {{{"a", 1}}}},
        {"{\"a\":1} {}", not_json},
        {"{\"a\":1}x", not_json},
        {"[1,2,3]", not_object},
        {"42", not_object},
        {"-1.5", not_object},
        {"\"text\"", not_object},
        {"null", not_object},
        {"true", not_object},
        {R"({"a":1,"a":2})", {{{"a", 2}}}},
        {R"({"a":{"b":1},"a":{"c":2}})", {{{"a", {{"c", 2}}}}}},
        {"{'a':1}", not_json},
        {"{\"a\":1,}", not_json},
        {"[1,]", not_json},
        {"/* c */ {}", not_json},
        {"NaN", not_json},
        {"{\"a\":01}", not_json},
        {"\f{}", not_json},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT, so the trace prints which input text failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(load_text(c.text), c.expected);
    }
}

TEST(StateText, NestingLimit) {
    const LoadedText too_deep{json::object(), "nested too deeply"};
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Inside the wrapping object, kMaxJsonDepth - 1 arrays make kMaxJsonDepth levels, the deepest
    // accepted; the next line adds one array and is rejected.
    const LoadedText deepest = load_text("{\"a\":" + nested(quenfel::kMaxJsonDepth - 1) + "}");
    EXPECT_TRUE(!deepest.kept_aside_because && deepest.value.contains("a") && deepest.value["a"].is_array());
    EXPECT_EQ(load_text("{\"a\":" + nested(quenfel::kMaxJsonDepth) + "}"), too_deep);
    std::string objects;
    // The loop runs kMaxJsonDepth + 1 times, one object past the limit, showing that objects count
    // toward depth just as arrays do.
    for (int i = 0; i <= quenfel::kMaxJsonDepth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(quenfel::kMaxJsonDepth + 1, '}');
    EXPECT_EQ(load_text(objects), too_deep);
    // Far deeper than any stack would survive with a recursive reader.
    EXPECT_EQ(load_text(nested(2'000'000)), too_deep);
    // The brackets are never closed, yet the reason is depth rather than invalid JSON, so the
    // limit is hit before the missing closers would be reported.
    EXPECT_EQ(load_text(std::string(2'000'000, '[')), too_deep);
}

TEST(StateText, SerialisedCompactWithSortedKeys) {
    json state = json::parse(R"({"zeta":1,"Alpha":{"y":[1,2.5,"x"],"b":null},"émoji":"ü😀","ctl":"a\"\\\b\f\n\r\t\u0001"})");
    EXPECT_EQ(serialize_state(state),
              R"({"Alpha":{"b":null,"y":[1,2.5,"x"]},"ctl":"a\"\\\b\f\n\r\t\u0001","zeta":1,"émoji":"ü😀"})");
    // Large integers stay integers, and 1.0 keeps its decimal point.
    EXPECT_EQ(serialize_state(json::parse("[10000000000, -3, 0.1, 1.0]")), "[10000000000,-3,0.1,1.0]");
}

class StateCommandsTest : public ::testing::Test {
protected:
    // dir_ is declared before data_home_, so the folder exists when its path is taken; reordering
    // the members would break this.
    StateCommandsTest() : data_home_("XDG_DATA_HOME", dir_.str("data")) {
        app_.managed().manage(std::make_shared<StateKeeper>());
    }

    shell::Response call(const std::string& command, json body = json::object()) {
        Captured captured;
        auto request = make_request(app_, captured, command, std::move(body));
        EXPECT_TRUE(dispatch_command(request));
        // A missing answer becomes an error response, so later checks fail visibly instead of
        // reading an empty optional.
        return captured.response.value_or(shell::Response::of_error("<no answer>"));
    }
    std::string app_dir() const { return dir_.str("data/app.quenfel"); }
    std::string state_file() const { return app_dir() + "/state.json"; }

    TempDir dir_;
    ScopedEnv data_home_;
    FakeApp app_;
};

TEST_F(StateCommandsTest, LoadCreatesTheDirectoryButNoFile) {
    // With no state file, load answers an empty object and creates the folder but writes no file.
    EXPECT_EQ(call("load_state").json, json::object());
    EXPECT_TRUE(fs::is_directory(app_dir()));
    EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(StateCommandsTest, SaveWritesCompactSortedAndLoadsBack) {
    json state = json::parse(R"({"settings":{"theme":"dark","language":"zh-CN"},"recents":["/a b/文件.pdf"],
                                 "positions":{"/x.pdf":{"page":3,"ratio":0.25}},"hashes":{}})");
    // Save answers null and writes compact text with keys sorted at every level; the next load
    // returns the same object.
    EXPECT_EQ(call("save_state", {{"state", state}}).json, nullptr);
    EXPECT_EQ(read_file(state_file()),
              R"({"hashes":{},"positions":{"/x.pdf":{"page":3,"ratio":0.25}},"recents":["/a b/文件.pdf"],)"
              R"("settings":{"language":"zh-CN","theme":"dark"}})");
    EXPECT_EQ(call("load_state").json, state);

    // Save does not check the top-level type, so the array is written as given.
    EXPECT_EQ(call("save_state", {{"state", json::array({1, 2})}}).json, nullptr);
    EXPECT_EQ(read_file(state_file()), "[1,2]");
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Sorting makes comparisons independent of directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever the file holds that is no state object goes aside with its bytes;
// the page gets an empty object and is told where the old file is.
TEST_F(StateCommandsTest, AnUnusableStateFileIsMovedAsideWithItsBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const std::string deep = std::string(quenfel::kMaxJsonDepth + 1, '[') + std::string(quenfel::kMaxJsonDepth + 1, ']');
    const std::vector<Case> cases = {
        {"trailing comma", R"({"recents":["/a.pdf"],})", "not valid JSON"},
        {"too deep", "{\"a\":" + deep + "}", "nested too deeply"},
        {"array at the top", R"([{"recents":[]}])", "not a JSON object"},
        {"null", "null", "not a JSON object"},
        {"not UTF-8", "{\"a\":\"\xff\"}", "stream did not contain valid UTF-8"},
        {"a NUL byte", std::string("{\"a\":\"\0\"}", 9), state_file() + " is not a text file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding the folder each case stops a previous .unreadable from pushing this case's
        // name to -2.
        fs::remove_all(app_dir());
        fs::create_directories(app_dir());
        write_file(state_file(), c.text);
        app_.emitted.clear();
        EXPECT_EQ(call("load_state").json, json::object());
        EXPECT_EQ(read_file(state_file() + ".unreadable"), c.text);
        EXPECT_FALSE(fs::exists(state_file()));
        // Exactly one event is sent per load that moves a file aside.
        ASSERT_EQ(app_.emitted.size(), 1u);
        EXPECT_EQ(app_.emitted[0].first, "quenfel://state-kept-aside");
        EXPECT_EQ(app_.emitted[0].second, (json{{"path", state_file() + ".unreadable"}, {"reason", c.reason}}));
        // Said once: the next start finds no file, and the session saves afresh.
        app_.emitted.clear();
        EXPECT_EQ(call("load_state").json, json::object());
        EXPECT_TRUE(app_.emitted.empty());
        EXPECT_EQ(call("save_state", {{"state", {{"recents", {"/b.pdf"}}}}}).json, nullptr);
        EXPECT_EQ(read_file(state_file()), R"({"recents":["/b.pdf"]})");
        // The fresh save leaves the set-aside copy byte for byte.
        EXPECT_EQ(read_file(state_file() + ".unreadable"), c.text);
    }
}

TEST_F(StateCommandsTest, AFolderInThePlaceOfTheStateFileIsMovedAside) {
    // A directory in the file's place is moved aside whole, with its contents.
    fs::create_directories(state_file() + "/inside");
    EXPECT_EQ(call("load_state").json, json::object());
    EXPECT_TRUE(fs::is_directory(state_file() + ".unreadable/inside"));
    EXPECT_EQ(app_.emitted.at(0).second["reason"], state_file() + " is not a regular file");
}

TEST_F(StateCommandsTest, NamesAlreadyTakenAreNeverReplaced) {
    fs::create_directories(app_dir());
    write_file(state_file() + ".unreadable", "kept at the first start");
    fs::create_directories(state_file() + ".unreadable-2/full");
    write_file(state_file(), "{,}");
    EXPECT_EQ(call("load_state").json, json::object());
    EXPECT_EQ(read_file(state_file() + ".unreadable"), "kept at the first start");
    EXPECT_TRUE(fs::is_directory(state_file() + ".unreadable-2/full"));
    // Both .unreadable and .unreadable-2 are taken, one as a file and one as a folder, so the next
    // free suffix, -3, is used and reported.
    EXPECT_EQ(read_file(state_file() + ".unreadable-3"), "{,}");
    EXPECT_EQ(app_.emitted.at(0).second["path"], state_file() + ".unreadable-3");
}

TEST_F(StateCommandsTest, EmptyFilesHoldNothingToKeep) {
    fs::create_directories(app_dir());
    // Empty, whitespace-only and mark-only files count as empty state: they stay in place and no
    // event is sent.
    for (const char* text : {"", " \n", "\xEF\xBB\xBF"}) {
        write_file(state_file(), text);
        EXPECT_EQ(call("load_state").json, json::object());
        EXPECT_EQ(names_in(app_dir()), std::vector<std::string>{"state.json"});
    }
    EXPECT_TRUE(app_.emitted.empty());
}

TEST_F(StateCommandsTest, AFileThatCannotBeMovedAsideFailsTheLoadAndIsLeftAlone) {
    fs::create_directories(app_dir());
    write_file(state_file(), "{,}");
    // A read-only folder: nothing may be moved in it.
    ASSERT_EQ(::system(("mount -t tmpfs -o size=1m tmpfs " + app_dir() + " && echo -n '{,}' > " + state_file() +
                        " && mount -o remount,ro " + app_dir()).c_str()),
              0);
    const std::string error = error_of(call("load_state"));
    // The error joins the path, the parse reason and the OS error from the failed move.
    EXPECT_EQ(error, state_file() + ": not valid JSON; it could not be moved aside: Read-only file system (os error 30)");
    EXPECT_EQ(read_file(state_file()), "{,}");
    ::system(("umount " + app_dir()).c_str());
}

TEST_F(StateCommandsTest, AFailedSaveNamesTheFile) {
    fs::create_directories(state_file());
    EXPECT_EQ(error_of(call("save_state", {{"state", json::object()}})),
              state_file() + ": Is a directory (os error 21)");
}

TEST_F(StateCommandsTest, DirectoryThatCannotBeMade) {
    write_file(dir_.str("data"), "a file where the data folder should be");
    EXPECT_EQ(error_of(call("load_state")), "Not a directory (os error 20)");
    EXPECT_EQ(error_of(call("save_state", {{"state", json::object()}})), "Not a directory (os error 20)");
}

TEST_F(StateCommandsTest, TheKeeperWritesOnlyChangesAndRetriesAFailedWriteAtTheEnd) {
    // The keeper is driven directly, outside dispatch.
    StateKeeper keeper;
    fs::create_directories(app_dir());
    ASSERT_TRUE(keeper.save(state_file(), {{"a", 1}}));
    // The modification time proves that neither the repeated save nor write_at_end touches the
    // file.
    const fs::file_time_type first_write = fs::last_write_time(state_file());
    // The same state again, over the file it wrote: nothing is written.
    ASSERT_TRUE(keeper.save(state_file(), {{"a", 1}}));
    keeper.write_at_end();
    EXPECT_EQ(fs::last_write_time(state_file()), first_write);
    EXPECT_EQ(read_file(state_file()), R"({"a":1})");

    // Changed by someone else meanwhile: the same state is merged in again,
    // and what the file held that is no state is kept aside first.
    write_file(state_file(), "changed by hand");
    std::vector<KeptAside> kept;
    // The file no longer holds what the keeper wrote, so the save rewrites it; kept receives one
    // record for the replaced bytes.
    ASSERT_TRUE(keeper.save(state_file(), {{"a", 1}}, nullptr, &kept));
    EXPECT_EQ(read_file(state_file()), R"({"a":1})");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0].path), "changed by hand");
    write_file(state_file(), R"({"b":2})");
    // write_at_end merges the keeper's {"a":1} into the file's {"b":2}, giving both keys in sorted
    // order.
    keeper.write_at_end();
    EXPECT_EQ(read_file(state_file()), R"({"a":1,"b":2})");

    // A write that fails is tried again at the end.
    fs::remove_all(app_dir());
    fs::create_directories(state_file());
    // A directory at the path makes the save return false; once it is removed, write_at_end
    // retries with {"a":2}.
    EXPECT_FALSE(keeper.save(state_file(), {{"a", 2}}));
    fs::remove(state_file());
    keeper.write_at_end();
    EXPECT_EQ(read_file(state_file()), R"({"a":2})");
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(resolve_app_data_dir().value(), "/srv/data/app.quenfel");
    }
    {
        // An empty XDG_DATA_HOME counts as unset, so the path falls back to HOME/.local/share.
        ScopedEnv xdg("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", "/home/reader");
        EXPECT_EQ(resolve_app_data_dir().value(), "/home/reader/.local/share/app.quenfel");
    }
}

TEST_F(StateCommandsTest, SaveKeepsTheFileModeAndLeavesNoTemporaryFiles) {
    fs::create_directories(app_dir());
    write_file(state_file(), "{}");
    ::chmod(state_file().c_str(), 0640);
    EXPECT_EQ(call("save_state", {{"state", {{"a", 1}}}}).json, nullptr);
    // The save replaces the contents but keeps mode 0640, and the listing shows that no temporary
    // file was left behind.
    EXPECT_EQ(mode_of(state_file()), 0640u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace quenfel::testing
