/*
 * Checks what happens when a web page keeps ending. RestartGuard turns each end time into reopen
 * with tabs, restart without tabs, or stop. The remembered session is parsed from JSON with limits
 * on every field. restore_for and restored_answer turn an action and a session into the answer the
 * reopened page receives. stopped_page_html builds the page shown after a stop, in the first
 * language it knows.
 */
#include <gtest/gtest.h>

#include <shell/page_restart.h>

namespace {

using shell::RestartAction;
using shell::RestartGuard;
using namespace std::chrono_literals;

TEST(RestartGuard, ReopensRarelyEndingPagesAndStopsAPageThatKeepsEnding) {
    // Seconds since the first end, and what each end must bring.
    struct Case {
        const char* name;
        std::vector<std::pair<int, RestartAction>> ends;
    };
    // The rules read off these cases: an end within 30 s of the last restart (29 s, but not 30 s)
    // restarts without tabs. A fourth end while three restarts lie within the last minute is
    // stopped. A restart counts as inside the minute until it is exactly 60 s old.
    const Case cases[] = {
        {"one end", {{0, RestartAction::ReopenTabs}}},
        {"ends far apart",
         {{0, RestartAction::ReopenTabs}, {31, RestartAction::ReopenTabs}, {62, RestartAction::ReopenTabs},
          {93, RestartAction::ReopenTabs}, {124, RestartAction::ReopenTabs}}},
        {"again within 30 s", {{0, RestartAction::ReopenTabs}, {29, RestartAction::WithoutTabs}}},
        {"again at exactly 30 s", {{0, RestartAction::ReopenTabs}, {30, RestartAction::ReopenTabs}}},
        {"three restarts in a minute, then no fourth",
         {{0, RestartAction::ReopenTabs}, {5, RestartAction::WithoutTabs}, {10, RestartAction::WithoutTabs},
          {15, RestartAction::Stop}, {20, RestartAction::Stop}}},
        // The three within the minute count however far apart they are.
        {"spread over the minute",
         {{0, RestartAction::ReopenTabs}, {31, RestartAction::ReopenTabs}, {59, RestartAction::WithoutTabs},
          {59, RestartAction::Stop}}},
        // A refusal is no restart: once the earliest restart is a minute
        // old the page is restarted again, without its tabs when the last
        // restart is recent.
        {"restarts again once the first leaves the minute",
         {{0, RestartAction::ReopenTabs}, {1, RestartAction::WithoutTabs}, {2, RestartAction::WithoutTabs},
          {40, RestartAction::Stop}, {60, RestartAction::ReopenTabs}, {70, RestartAction::WithoutTabs},
          {80, RestartAction::WithoutTabs}, {85, RestartAction::Stop}}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh guard, so no case sees another's ends.
        RestartGuard guard;
        // Ends start 1000 hours past the clock's zero, so none of them falls within a minute of
        // it.
        const auto start = RestartGuard::Clock::time_point{} + 1000h;
        // In the last case the restarts are at 0, 1 and 2, so 40 is stopped. At 60 the restart at
        // 0 leaves the minute, and the page is restarted with tabs: the refusal at 40 is no
        // restart, and the last real restart, at 2, is 58 s back. 70 and 80 each come within 30 s
        // of a restart, and 85 finds 60, 70 and 80 inside the minute.
        for (const auto& [second, expected] : c.ends) {
            EXPECT_EQ(guard.page_ended(start + std::chrono::seconds(second)), expected)
                << c.name << ", at " << second << " s";
        }
    }
}

TEST(RememberedSession, KeepsTabsPlacesAndTheActiveTab) {
    // A relative path such as b.pdf is accepted as written. A null place and a missing place both
    // leave the tab without a place, and active is an index into tabs.
    const auto parsed = shell::remembered_session_of(nlohmann::json::parse(R"({
        "tabs": [{"path": "/docs/a.pdf", "place": {"page": 3, "ratio": 0.25}},
                 {"path": "b.pdf", "place": null},
                 {"path": "/docs/c d.pdf"}],
        "active": 1})"));
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const auto& session = parsed.value();
    ASSERT_EQ(session.tabs.size(), 3u);
    EXPECT_EQ(session.tabs[0].path, "/docs/a.pdf");
    ASSERT_TRUE(session.tabs[0].place);
    EXPECT_EQ(session.tabs[0].place->page, 3);
    EXPECT_DOUBLE_EQ(session.tabs[0].place->ratio, 0.25);
    EXPECT_FALSE(session.tabs[1].place);
    EXPECT_FALSE(session.tabs[2].place);
    EXPECT_EQ(session.active, 1u);

    // No tabs with a null active parses to an empty session with no active tab.
    const auto empty = shell::remembered_session_of(nlohmann::json::parse(R"({"tabs": [], "active": null})"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().tabs.empty());
    EXPECT_FALSE(empty.value().active);
}

TEST(RememberedSession, RefusesWhatIsMalformedOrTooLarge) {
    // Builds count tabs, each with a path of path_bytes 'a' characters and no place, to probe each
    // size limit at its bound and one past it.
    auto tabs_of = [](std::size_t count, std::size_t path_bytes) {
        nlohmann::json tabs = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) tabs.push_back({{"path", std::string(path_bytes, 'a')}});
        return nlohmann::json{{"tabs", tabs}};
    };
    struct Case {
        const char* name;
        nlohmann::json args;
        const char* error_part;  // nullptr: accepted
    };
    // The limits read off these cases: a path that is not text or holds a NUL is refused. page
    // must be a whole number from 1 up, and 2^40 is refused. ratio is required and lies between 0
    // and 1, both ends allowed. active must be a number that indexes an existing tab.
    const Case cases[] = {
        {"not an object", nlohmann::json::array(), "the tabs must be a list"},
        {"no tabs", nlohmann::json::object(), "the tabs must be a list"},
        {"tabs not a list", {{"tabs", "a.pdf"}}, "the tabs must be a list"},
        {"a tab without a path", {{"tabs", {{{"place", nullptr}}}}}, "every tab needs a path"},
        {"a path that is no text", {{"tabs", {{{"path", 7}}}}}, "every tab needs a path"},
        {"an empty path", {{"tabs", {{{"path", ""}}}}}, "path is empty"},
        {"a path with NUL", {{"tabs", {{{"path", std::string("a\0b.pdf", 7)}}}}}, "NUL"},
        {"the most tabs", tabs_of(shell::kMaxRememberedTabs, 10), nullptr},
        {"one tab too many", tabs_of(shell::kMaxRememberedTabs + 1, 10), "more than 512 tabs"},
        {"the longest path", tabs_of(1, shell::kMaxRememberedPathBytes), nullptr},
        {"a path too long", tabs_of(1, shell::kMaxRememberedPathBytes + 1), "longer than 4096 bytes"},
        {"page 0", {{"tabs", {{{"path", "a"}, {"place", {{"page", 0}, {"ratio", 0}}}}}}}, "page number"},
        {"page as text", {{"tabs", {{{"path", "a"}, {"place", {{"page", "2"}, {"ratio", 0}}}}}}}, "page number"},
        {"fractional page", {{"tabs", {{{"path", "a"}, {"place", {{"page", 1.5}, {"ratio", 0}}}}}}}, "page number"},
        {"huge page", {{"tabs", {{{"path", "a"}, {"place", {{"page", 1LL << 40}, {"ratio", 0}}}}}}}, "page number"},
        {"no ratio", {{"tabs", {{{"path", "a"}, {"place", {{"page", 1}}}}}}}, "ratio"},
        {"ratio above 1", {{"tabs", {{{"path", "a"}, {"place", {{"page", 1}, {"ratio", 1.5}}}}}}}, "ratio"},
        {"negative ratio", {{"tabs", {{{"path", "a"}, {"place", {{"page", 1}, {"ratio", -0.1}}}}}}}, "ratio"},
        {"ratio 1", {{"tabs", {{{"path", "a"}, {"place", {{"page", 1}, {"ratio", 1}}}}}}}, nullptr},
        {"place not an object", {{"tabs", {{{"path", "a"}, {"place", 3}}}}}, "place must be an object"},
        {"active past the end", {{"tabs", {{{"path", "a"}}}}, {"active", 1}}, "active tab"},
        {"active negative", {{"tabs", {{{"path", "a"}}}}, {"active", -1}}, "active tab"},
        {"active with no tabs", {{"tabs", nlohmann::json::array()}, {"active", 0}}, "active tab"},
        {"active as text", {{"tabs", {{{"path", "a"}}}}, {"active", "0"}}, "active tab"},
    };
    for (const auto& c : cases) {
        const auto parsed = shell::remembered_session_of(c.args);
        if (!c.error_part) {
            EXPECT_TRUE(parsed.ok()) << c.name;
            continue;
        }
        ASSERT_FALSE(parsed.ok()) << c.name;
        const std::string& error = parsed.error();
        // Every refusal begins with the same command prefix, and only part of each message is
        // matched.
        EXPECT_TRUE(error.starts_with("plugin:session|remember: ")) << c.name << ": " << error;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    }
}

TEST(PageRestore, ReopensTheTabsOrNamesThoseLeftClosed) {
    shell::RememberedSession session;
    // Two tabs, one with a place and one without, with the first one active.
    session.tabs = {{"/a.pdf", shell::TabPlace{4, 0.5}}, {"/b.pdf", std::nullopt}};
    session.active = 0;

    // When there was no restart, the answer says only that the page was not restarted.
    EXPECT_EQ(shell::restored_answer(std::nullopt), nlohmann::json::parse(R"({"restarted": false})"));
    EXPECT_EQ(shell::restored_answer(shell::restore_for(RestartAction::ReopenTabs, session)),
              nlohmann::json::parse(R"({"restarted": true, "active": 0, "notReopened": [],
                  "tabs": [{"path": "/a.pdf", "place": {"page": 4, "ratio": 0.5}},
                           {"path": "/b.pdf", "place": null}]})"));
    // Restarting without tabs and stopping give the same answer: no tabs, no active tab, and every
    // remembered path, in order, under notReopened so the page can name them.
    for (const auto action : {RestartAction::WithoutTabs, RestartAction::Stop}) {
        EXPECT_EQ(shell::restored_answer(shell::restore_for(action, session)),
                  nlohmann::json::parse(R"({"restarted": true, "active": null, "tabs": [],
                      "notReopened": ["/a.pdf", "/b.pdf"]})"));
    }
    // An empty session reopens to nothing and gives a null active tab.
    EXPECT_EQ(shell::restored_answer(shell::restore_for(RestartAction::ReopenTabs, {})),
              nlohmann::json::parse(R"({"restarted": true, "active": null, "tabs": [], "notReopened": []})"));
}

TEST(StoppedPage, SpeaksTheFirstKnownLanguageAndLoadsThePage) {
    // The first language with a known translation wins, and English is the default. fr-FR is
    // skipped, and en-GB counts as English. zh-TW, zh-HK and zh-Hant map to zh-TW, while zh-CN and
    // bare zh map to zh-CN. Matching ignores case.
    const struct {
        std::vector<std::string> languages;
        const char* lang;
    } cases[] = {
        {{}, "en"},
        {{"fr-FR"}, "en"},
        {{"fr-FR", "ja-JP"}, "ja"},
        {{"zh-TW"}, "zh-TW"},
        {{"zh-HK"}, "zh-TW"},
        {{"zh-Hant"}, "zh-TW"},
        {{"zh-CN"}, "zh-CN"},
        {{"zh"}, "zh-CN"},
        {{"en-GB", "ja"}, "en"},
        {{"JA"}, "ja"},
    };
    for (const auto& c : cases) {
        const std::string html = shell::stopped_page_html(c.languages, "quenfel-app://localhost/index.html");
        EXPECT_NE(html.find(std::string("<html lang=\"") + c.lang + "\""), std::string::npos) << c.lang;
    }
    // The page's address is HTML-escaped inside the link: & becomes &amp; and a double quote
    // becomes &quot;, so the address cannot end the attribute.
    const std::string html = shell::stopped_page_html({}, "http://127.0.0.1:1430/?a=1&b=\"2\"");
    EXPECT_NE(html.find("href=\"http://127.0.0.1:1430/?a=1&amp;b=&quot;2&quot;\""), std::string::npos) << html;
}

}  // namespace
