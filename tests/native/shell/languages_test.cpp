#include <gtest/gtest.h>

#include <shell/languages.h>

namespace {

TEST(PreferredLanguages, TurnsLocaleNamesIntoLanguageTags) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {{"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "C"}, {"zh-TW", "zh"}},
        {{"ja_JP.UTF-8", "ja_JP", "ja", "C"}, {"ja-JP", "ja"}},
        {{"ja", "C"}, {"ja"}},
        {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr-RS", "sr"}},
        {{"C.UTF-8", "C"}, {}},
        {{"POSIX"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::preferred_languages(c.names), c.tags);
}

}  // namespace
