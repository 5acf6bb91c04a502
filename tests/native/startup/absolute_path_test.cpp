#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/absolute_path.h"

namespace {

struct PathCase {
    std::string arg;
    std::string cwd;
    std::string expected;
};

TEST(AbsoluteLaunchPath, JoinsRelativePathsToTheLaunchFolderLexically) {
    const std::vector<PathCase> cases = {
        {".", "/home/u/docs", "/home/u/docs"},
        {"..", "/home/u/docs", "/home/u"},
        {"./a.pdf", "/home/u", "/home/u/a.pdf"},
        {"a//b.pdf", "/home/u", "/home/u/a/b.pdf"},
        {"notes/a.pdf", "/home/u", "/home/u/notes/a.pdf"},
        // Lexical: "link/.." is the folder that holds link, not its target's parent.
        {"link/../a.pdf", "/home/u", "/home/u/a.pdf"},
        {"../../../a.pdf", "/home", "/a.pdf"},
        {"a.pdf", "/", "/a.pdf"},
        {"a.pdf", "/home/u/", "/home/u/a.pdf"},
        {"dir/", "/home/u", "/home/u/dir"},
        {"文档 1.pdf", "/home/u", "/home/u/文档 1.pdf"},
        // Left as they stand.
        {"quenfel://open?file=a.pdf&page=2", "/home/u", "quenfel://open?file=a.pdf&page=2"},
        {"/already/../absolute.pdf", "/home/u", "/already/../absolute.pdf"},
        {"a.pdf", "", "a.pdf"},
        {"a.pdf", "relative/cwd", "a.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quenfel::absolute_launch_path(c.arg, c.cwd), c.expected)
            << "argument \"" << c.arg << "\" in \"" << c.cwd << "\"";
    }
}

}  // namespace
