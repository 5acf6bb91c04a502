// Bringing the page back after its web process ended unasked (a crash, the
// process killed, its memory limit): what the shell keeps of the open tabs,
// and the rule that keeps a document which brings the process down as it
// opens from doing so again and again. Free of GTK so it can be tested on
// its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/command_body.h>
#include <base/result.h>
#include <nlohmann/json.hpp>

namespace shell {

// What a restart does with the tabs the page had open.
enum class RestartAction {
    ReopenTabs,   // the page comes back with its tabs
    WithoutTabs,  // the page comes back empty: its tabs may be what ended it
    Stop,         // no restart: the shell shows its stopped page instead
};

// Restarts are counted over the last minute. A page that ends again soon
// after it was restarted comes back without the tabs it reopened; a page
// restarted three times within the minute is not restarted a fourth time,
// as it would most likely only end once more.
class RestartGuard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSoon{30};
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::size_t kMaxRestartsInWindow = 3;

    // Called once for every unasked end of the page, in time order.
    RestartAction page_ended(Clock::time_point now);

private:
    std::vector<Clock::time_point> restarts_;  // within kWindow of the last call
};

// Where the reader was in a tab, as the page records it.
struct TabPlace {
    int page = 1;
    double ratio = 0;
};

struct RememberedTab {
    std::string path;
    std::optional<TabPlace> place;
};

// The page's open tabs, in tab order, and which one was active.
struct RememberedSession {
    std::vector<RememberedTab> tabs;
    std::optional<std::size_t> active;
};

// Bounds on what the page may have the shell hold: it is kept in memory
// for as long as the program runs.
inline constexpr std::size_t kMaxRememberedTabs = 512;
inline constexpr std::size_t kMaxRememberedPathBytes = 4096;

// The arguments of "plugin:session|remember":
//   {"tabs": [{"path": text, "place": {"page": n >= 1, "ratio": 0..1} | null}, ...],
//    "active": index into tabs | null}
// read with the commands' argument reader; or the failure the page receives
// ("plugin:session|remember: {reason}", ErrorCode::invalid_args), and
// nothing is kept then.
quenfel::Result<RememberedSession> remembered_session_of(const quenfel::CommandBody& body);

// What the next page to ask is told of the page before it.
struct PageRestore {
    RememberedSession reopen;               // the tabs to open again
    std::vector<std::string> not_reopened;  // paths left closed, in tab order
};

// The tabs a restart reopens and those it leaves closed (Stop leaves them
// all closed: the page the user brings back from the stopped page starts
// empty too).
PageRestore restore_for(RestartAction action, const RememberedSession& session);

// The answer to "plugin:session|restored": {"restarted": false} for a page
// that was not restarted, else
//   {"restarted": true, "tabs": [{"path", "place"}], "active": index | null,
//    "notReopened": [path, ...]}
nlohmann::json restored_answer(const std::optional<PageRestore>& restore);

// The shell's own page shown instead of a fourth restart, in the first of
// the given languages (BCP 47 tags, most preferred first) it has texts for,
// else English. Its button loads `page_uri`.
std::string stopped_page_html(const std::vector<std::string>& languages, std::string_view page_uri);

}  // namespace shell
