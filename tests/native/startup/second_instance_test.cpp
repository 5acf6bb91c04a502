/*
 * Checks on_second_instance, which handles the arguments of a later launch and hands them to the
 * program already running. RecordingApp stands in for the shell and stores every emitted event and
 * focus request instead of acting on them. The first test expects the openable arguments, made
 * absolute against the second launch's folder, in one "open-files" event or in none, and the main
 * window focused in every case. The second test expects arguments that cannot be opened to be
 * named in a separate event after the files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/second_instance.h"

namespace {

// Records what the second-launch routing asks of the running shell.
class RecordingApp final : public shell::App {
public:
    // One emit call as it was received: the event name and its JSON payload.
    struct Emitted {
        std::string event;
        nlohmann::json payload;
    };
    std::vector<Emitted> emitted;
    std::vector<std::string> focused;

    void emit(const std::string& event, const nlohmann::json& payload) override {
        emitted.push_back({event, payload});
    }
    // Returns true so the routing sees the focus as done, and records each label in call order.
    bool focus_window(const std::string& label) override {
        focused.push_back(label);
        return true;
    }
    std::optional<std::string> reveal_item_in_dir(const std::string&) override { return std::nullopt; }
    // Runs the work at once on the calling thread, so anything it emits is recorded before
    // on_second_instance returns and the checks can follow directly.
    void spawn_blocking(std::function<void()> work) override { work(); }
    shell::ManagedValues& managed() override { return values_; }

private:
    shell::ManagedValues values_;
};

struct SecondLaunchCase {
    const char* name;
    std::vector<std::string> argv;
    // nullopt means the case expects no emit at all, which differs from an event with an empty
    // list.
    std::optional<std::vector<std::string>> event_payload;  // nothing: no event
};

TEST(OnSecondInstance, EmitsOpenableArgumentsAndAlwaysFocuses) {
    // argv[0] is the program's own path and is never taken, even when it ends in .pdf. In the link
    // cases, a relative file parameter is decoded, joined to the second launch's folder, cleaned
    // of "." and encoded again, while the other parameters and the fragment are kept. For example,
    // "docs%2F.%2Fa%20b+c.pdf" becomes "%2Fsomewhere%2Felse%2Fdocs%2Fa%20b%2Bc.pdf": the "+" stays
    // a plus and is re-encoded as %2B. A link whose file does not decode, is empty, or is missing
    // passes unchanged.
    const std::vector<SecondLaunchCase> cases = {
        {"no arguments", {"/usr/bin/quenfel"}, std::nullopt},
        {"none openable", {"quenfel", "--flag", "x.txt"}, std::nullopt},
        {"files in order", {"quenfel", "/d/a.pdf", "--flag", "/d/b.pdf"},
         std::vector<std::string>{"/d/a.pdf", "/d/b.pdf"}},
        {"own path ending in .pdf", {"/tmp/evil.pdf", "/d/c.pdf"}, std::vector<std::string>{"/d/c.pdf"}},
        {"own path alone", {"/tmp/evil.pdf"}, std::nullopt},
        {"relative path against the second launch's folder", {"quenfel", "docs/../a.pdf"},
         std::vector<std::string>{"/somewhere/else/docs/../a.pdf"}},
        {"GApplication's own option is only dropped", {"quenfel", "--gapplication-service"}, std::nullopt},
        {"link", {"quenfel", "quenfel://open?file=%2Fa.pdf&page=3"},
         std::vector<std::string>{"quenfel://open?file=%2Fa.pdf&page=3"}},
        // The page would resolve it against the running instance's folder.
        {"link with a relative file, against the second launch's folder",
         {"quenfel", "quenfel://open?file=docs%2F.%2Fa%20b+c.pdf&page=3&annot=x1#f", "quenfel://open?page=2&file=b.pdf"},
         std::vector<std::string>{"quenfel://open?file=%2Fsomewhere%2Felse%2Fdocs%2Fa%20b%2Bc.pdf&page=3&annot=x1#f",
                                  "quenfel://open?page=2&file=%2Fsomewhere%2Felse%2Fb.pdf"}},
        {"link whose file does not decode, or is none, as it came",
         {"quenfel", "quenfel://open?file=a%zz.pdf", "quenfel://open?file=&page=1", "quenfel://open"},
         std::vector<std::string>{"quenfel://open?file=a%zz.pdf", "quenfel://open?file=&page=1", "quenfel://open"}},
        {"empty argument list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case, so emitted and focused hold only this case's calls.
        RecordingApp app;
        // "/somewhere/else" is the second launch's working folder; relative names are joined to
        // it, not to the running instance's folder.
        quenfel::on_second_instance(app, c.argv, "/somewhere/else");
        if (c.event_payload) {
            ASSERT_EQ(app.emitted.size(), 1u) << c.name;
            EXPECT_EQ(app.emitted[0].event, "quenfel://open-files") << c.name;
            EXPECT_EQ(app.emitted[0].payload, nlohmann::json(*c.event_payload)) << c.name;
        } else {
            EXPECT_TRUE(app.emitted.empty()) << c.name;
        }
        // Focus is requested even when nothing is emitted, including for an empty argument list.
        EXPECT_EQ(app.focused, std::vector<std::string>{"main"}) << c.name;
    }
}

// What a second launch names but cannot open is named to the user, beside
// the files it opens.
TEST(OnSecondInstance, NamesWhatItLeavesOut) {
    struct LeftOutCase {
        std::string arg;
        std::string event;
        std::string shown;
    };
    // A lone \xe9 is not valid UTF-8, so the name is joined to "/w" and shown with that byte
    // escaped as \xE9. The web address is shown exactly as given.
    const std::vector<LeftOutCase> cases = {
        {"caf\xe9.pdf", "quenfel://names-not-utf8", "/w/caf\\xE9.pdf"},
        {"https://example.org/paper.pdf", "quenfel://names-not-local", "https://example.org/paper.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        RecordingApp app;
        quenfel::on_second_instance(app, {"quenfel", c.arg, "/d/a.pdf"}, "/w");
        // Two events in order: the openable file first, then the report of what was left out.
        ASSERT_EQ(app.emitted.size(), 2u);
        EXPECT_EQ(app.emitted[0].payload, nlohmann::json({"/d/a.pdf"}));
        EXPECT_EQ(app.emitted[1].event, c.event);
        EXPECT_EQ(app.emitted[1].payload, nlohmann::json({c.shown}));
    }
}

}  // namespace
