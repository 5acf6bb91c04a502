/*
 * Decides what happens after the page's web process ends and builds what the restarted or stopped
 * page is shown. RestartGuard::page_ended keeps the times of recent restarts and picks one of
 * three actions: reopen the tabs, restart without them, or stop. remembered_session_of checks the
 * tabs the page asks to remember and turns them into a RememberedSession. restore_for combines a
 * chosen action with that session, and restored_answer turns the result into the JSON answer for
 * the restarted page. stopped_page_html builds the localized page that offers a manual restart.
 */
#include <shell/page_restart.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <base/ascii_case.h>
#include <base/nul_in_path.h>

namespace shell {

// Times older than kWindow are dropped first, so only restarts inside the window count. A Stop
// returns before push_back, so a refused restart is not recorded. If the previous restart was less
// than kSoon ago, the page comes back without its tabs.
RestartAction RestartGuard::page_ended(Clock::time_point now) {
    std::erase_if(restarts_, [now](Clock::time_point at) { return now - at >= kWindow; });
    if (restarts_.size() >= kMaxRestartsInWindow) return RestartAction::Stop;
    const bool soon_again = !restarts_.empty() && now - restarts_.back() < kSoon;
    restarts_.push_back(now);
    return soon_again ? RestartAction::WithoutTabs : RestartAction::ReopenTabs;
}

namespace {

using Refusal = std::string;

// Fills out only when both fields pass, so a refused place never leaves half-set values. For
// example, {"page":3,"ratio":0.5} is accepted, while a page of 0, a ratio of 1.5, or a NaN ratio
// is refused.
std::optional<Refusal> place_refusal(const nlohmann::json& place, TabPlace& out) {
    if (!place.is_object()) return "a tab's place must be an object or null";
    const auto page = place.find("page");
    const auto ratio = place.find("ratio");
    if (page == place.end() || !page->is_number_integer() || page->get<std::int64_t>() < 1 ||
        page->get<std::int64_t>() > std::numeric_limits<int>::max()) {
        return "a tab's place needs a page number of 1 or more";
    }
    if (ratio == place.end() || !ratio->is_number() || !std::isfinite(ratio->get<double>()) ||
        ratio->get<double>() < 0 || ratio->get<double>() > 1) {
        return "a tab's place needs a ratio between 0 and 1";
    }
    out.page = page->get<int>();
    out.ratio = ratio->get<double>();
    return std::nullopt;
}

}  // namespace

// Returns either the session or an error text that starts with the command name. The first bad tab
// ends the parse, and no partial session is returned.
std::variant<RememberedSession, std::string> remembered_session_of(const nlohmann::json& args) {
    const std::string command = "plugin:session|remember: ";
    if (!args.is_object() || !args.contains("tabs") || !args["tabs"].is_array()) {
        return command + "the tabs must be a list";
    }
    const nlohmann::json& tabs = args["tabs"];
    // The count is checked before any tab is read, so an oversized list is refused as a whole.
    if (tabs.size() > kMaxRememberedTabs) {
        return command + "more than " + std::to_string(kMaxRememberedTabs) + " tabs";
    }
    RememberedSession session;
    for (const auto& tab : tabs) {
        if (!tab.is_object() || !tab.contains("path") || !tab["path"].is_string()) {
            return command + "every tab needs a path";
        }
        RememberedTab kept{tab["path"].get<std::string>(), std::nullopt};
        if (kept.path.empty()) return command + "a tab's path is empty";
        if (kept.path.size() > kMaxRememberedPathBytes) {
            return command + "a tab's path is longer than " + std::to_string(kMaxRememberedPathBytes) + " bytes";
        }
        if (quenfel::has_nul(kept.path)) return command + std::string(quenfel::kNulInPathText);
        // A missing or null place leaves the tab with no place, and restored_answer then sends it
        // as null.
        if (tab.contains("place") && !tab["place"].is_null()) {
            TabPlace place;
            if (auto refused = place_refusal(tab["place"], place)) return command + *refused;
            kept.place = place;
        }
        session.tabs.push_back(std::move(kept));
    }
    if (args.contains("active") && !args["active"].is_null()) {
        const nlohmann::json& active = args["active"];
        // Only an unsigned integer below the tab count is accepted. With two tabs, 2 is refused
        // and so are -1 and 1.0; with no tabs, any active value is refused.
        if (!active.is_number_unsigned() || active.get<std::uint64_t>() >= session.tabs.size()) {
            return command + "the active tab must be the index of one of the tabs";
        }
        session.active = active.get<std::size_t>();
    }
    return session;
}

// Only ReopenTabs carries the session over. WithoutTabs or Stop leaves reopen as constructed and
// lists just the paths in not_reopened.
PageRestore restore_for(RestartAction action, const RememberedSession& session) {
    PageRestore restore;
    if (action == RestartAction::ReopenTabs) {
        restore.reopen = session;
        return restore;
    }
    for (const auto& tab : session.tabs) restore.not_reopened.push_back(tab.path);
    return restore;
}

// With no restore the answer is {"restarted":false}. Otherwise each tab's place and the active
// index are sent as null when absent, alongside notReopened.
nlohmann::json restored_answer(const std::optional<PageRestore>& restore) {
    if (!restore) return {{"restarted", false}};
    nlohmann::json tabs = nlohmann::json::array();
    for (const auto& tab : restore->reopen.tabs) {
        nlohmann::json place = nullptr;
        if (tab.place) place = {{"page", tab.place->page}, {"ratio", tab.place->ratio}};
        tabs.push_back({{"path", tab.path}, {"place", place}});
    }
    nlohmann::json active = nullptr;
    if (restore->reopen.active) active = *restore->reopen.active;
    return {{"restarted", true}, {"tabs", tabs}, {"active", active}, {"notReopened", restore->not_reopened}};
}

namespace {

struct StoppedTexts {
    const char* lang;
    const char* title;
    const char* body;
    const char* button;
};

// The first entry, English, is the default. Every language that interface_language can return must
// have an entry here, because stopped_page_html dereferences the find_if result without checking
// for the end.
constexpr StoppedTexts kStoppedTexts[] = {
    {"en", "The page keeps stopping",
     "The page stopped several times within a minute, so it was not started again. Files handed to the "
     "program meanwhile open once the page is back.",
     "Start the page again"},
    {"zh-CN", "页面反复停止", "页面在一分钟内多次停止，因此没有再次启动。在此期间交给程序的文件会在页面恢复后打开。",
     "重新启动页面"},
    {"zh-TW", "頁面反覆停止", "頁面在一分鐘內多次停止，因此沒有再次啟動。在此期間交給程式的檔案會在頁面恢復後開啟。",
     "重新啟動頁面"},
    {"ja", "ページが停止を繰り返しています",
     "ページが 1 分以内に何度も停止したため、再起動していません。その間にプログラムへ渡されたファイルは、"
     "ページが戻ったときに開きます。",
     "ページを再起動"},
};

// The page's own choice among its four languages, from one tag.
const char* interface_language(std::string_view tag) {
    // Lowercasing first lets "ZH-Hant-TW" match the same subtags as "zh-hant-tw".
    const std::string lower = quenfel::ascii_lowercase(tag);
    auto has_subtag = [&lower](std::string_view sub) {
        // Looks at each subtag after a '-'; in "zh-hant-tw" it compares "hant", then "tw". For the
        // last subtag, end is npos, so substr takes the rest of the string.
        for (std::size_t at = lower.find('-'); at != std::string::npos; at = lower.find('-', at + 1)) {
            const std::size_t end = lower.find('-', at + 1);
            if (std::string_view(lower).substr(at + 1, end == std::string::npos ? end : end - at - 1) == sub) {
                return true;
            }
        }
        return false;
    };
    const std::string primary = lower.substr(0, lower.find('-'));
    if (primary == "zh") {
        // For example, "zh-HK" and "zh-Hant" give zh-TW, while "zh" and "zh-Hans-CN" give zh-CN.
        return has_subtag("hant") || has_subtag("tw") || has_subtag("hk") || has_subtag("mo") ? "zh-TW" : "zh-CN";
    }
    if (primary == "ja") return "ja";
    if (primary == "en") return "en";
    // nullptr tells the caller to try the next tag in its list.
    return nullptr;
}

// Escapes all five HTML-special characters, so page_uri can sit inside the double-quoted href.
std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// The first tag that maps to a supported language wins. ["de","ja-JP","en"] gives Japanese; a list
// with no match, or an empty one, keeps English.
std::string stopped_page_html(const std::vector<std::string>& languages, std::string_view page_uri) {
    const StoppedTexts* texts = &kStoppedTexts[0];
    for (const auto& tag : languages) {
        const char* lang = interface_language(tag);
        if (!lang) continue;
        texts = &*std::find_if(std::begin(kStoppedTexts), std::end(kStoppedTexts),
                               [lang](const StoppedTexts& t) { return std::string_view(t.lang) == lang; });
        break;
    }
    // Only page_uri, which the caller supplies, goes through html_escaped; the table texts are
    // inserted as written.
    return std::string("<!DOCTYPE html><html lang=\"") + texts->lang +
           "\"><head><meta charset=\"utf-8\"><title>" + texts->title +
           "</title><style>"
           "body{font:15px/1.5 system-ui,sans-serif;margin:0;display:flex;align-items:center;"
           "justify-content:center;min-height:100vh;background:#f4f4f5;color:#222}"
           "main{max-width:32em;padding:2em}h1{font-size:1.3em;margin:0 0 .6em}"
           "a{display:inline-block;margin-top:1em;padding:.5em 1.2em;border-radius:6px;background:#2563eb;"
           "color:#fff;text-decoration:none}"
           "@media (prefers-color-scheme:dark){body{background:#1c1c1e;color:#eee}}"
           "</style></head><body><main class=\"stopped\"><h1>" +
           texts->title + "</h1><p>" + texts->body + "</p><a id=\"restart\" href=\"" + html_escaped(page_uri) +
           "\">" + texts->button + "</a></main></body></html>";
}

}  // namespace shell
