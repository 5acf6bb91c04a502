/*
 * Checks how absolute_launch_path joins a launch argument to the folder the program was started
 * in. Relative names go under an absolute working folder, with "." segments and doubled or
 * trailing slashes removed, but ".." segments are kept for the kernel to resolve. Links, absolute
 * paths, and any case where the folder is empty or itself relative come back unchanged. A second
 * test builds a real linked folder on disk to show why ".." is not collapsed as text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "startup/absolute_path.h"

namespace {

// One table row: the argument as given, the working folder, and the exact string expected back.
struct PathCase {
    std::string arg;
    std::string cwd;
    std::string expected;
};

TEST(AbsoluteLaunchPath, JoinsRelativePathsToTheLaunchFolder) {
    const std::vector<PathCase> cases = {
        {".", "/home/u/docs", "/home/u/docs"},
        {"..", "/home/u/docs", "/home/u/docs/.."},
        {"./a.pdf", "/home/u", "/home/u/a.pdf"},
        {"a//b.pdf", "/home/u", "/home/u/a/b.pdf"},
        {"notes/a.pdf", "/home/u", "/home/u/notes/a.pdf"},
        // ".." is the kernel's to resolve, through whatever links lead there.
        {"link/../a.pdf", "/home/u", "/home/u/link/../a.pdf"},
        {"../../../a.pdf", "/home", "/home/../../../a.pdf"},
        {"./.././a.pdf", "/home/u", "/home/u/../a.pdf"},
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
    // Each failure is tagged with its argument and folder, so a failing row can be found among the
    // others.
    for (const auto& c : cases) {
        EXPECT_EQ(quenfel::absolute_launch_path(c.arg, c.cwd), c.expected)
            << "argument \"" << c.arg << "\" in \"" << c.cwd << "\"";
    }
}

// The working folder reached through a link, as $PWD names it: "../a.pdf"
// is the a.pdf beside the link's target, the file `cat ../a.pdf` reads.
TEST(AbsoluteLaunchPath, DotDotInALinkedFolderNamesWhatTheKernelOpens) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and the
    // created folder's name is read back from it.
    char pattern[] = "/tmp/quenfel-linked-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "real" / "inside");
    // root/link points at real/inside, so from inside it "../" names real/ and not root/. The two
    // a.pdf files hold different text, which shows which one a path reaches.
    fs::create_directory_symlink(root / "real" / "inside", root / "link");
    std::ofstream(root / "real" / "a.pdf") << "beside the target";
    std::ofstream(root / "a.pdf") << "beside the link";

    // The result is root/link/../a.pdf. Collapsing it as text would give root/a.pdf, which reads
    // "beside the link" and fails.
    const std::string path = quenfel::absolute_launch_path("../a.pdf", (root / "link").string());
    std::ifstream opened(path);
    std::stringstream content;
    content << opened.rdbuf();
    EXPECT_EQ(content.str(), "beside the target") << path;
    fs::remove_all(root);
}

}  // namespace
