/*
 * Checks the argument filters. is_openable_arg decides from the bytes alone. openable_args turns
 * each accepted argument into the path or link that is opened. collect_startup_args does the same
 * for argv after skipping argv[0]. not_utf8_args and not_local_args name what was left out, and
 * escaped_bytes renders invalid UTF-8 for display. Relative names join the launch folder, file
 * URIs decode to local paths, and links in the reader's own scheme pass as given. Two tests create
 * real files in temporary folders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup/escaped_bytes.h"
#include "startup/startup_args.h"

namespace {

using quenfel::collect_startup_args;
using quenfel::is_openable_arg;
using quenfel::not_local_args;
using quenfel::not_utf8_args;
using quenfel::openable_args;

struct OpenableCase {
    std::string arg;
    bool openable;
};

TEST(IsOpenableArg, FollowsTheByteRules) {
    // ".pdf" must be the last four bytes, in any case, so "a.PDF.bak" fails. "file:" in any case
    // accepts whatever follows. The reader's own scheme needs lowercase letters and two slashes.
    // Nothing is trimmed, so " a.pdf " fails on its trailing space.
    const std::vector<OpenableCase> cases = {
        {"/docs/report.pdf", true},
        {"/docs/Report.PDF", true},
        {"Scan.Pdf", true},
        {"a.pDf", true},
        {"a.PDF.bak", false},
        {"a_pdf", false},
        {"file:///a%20b.pdf", true},
        {"FILE:///docs/scan", true},
        {".pdf", true},
        {"pdf", false},
        {"a.pdf.bak", false},
        {"notes/a.pdf", true},
        {"quenfel://open?file=%2Fa.pdf&page=2", true},
        {"quenfel://", true},
        {"quenfel:/open", false},
        {"quenfel:open", false},
        {"QUENFEL://open", false},
        {"Quenfel://open", false},
        {"quenfel:/", false},
        {"--verbose", false},
        {"", false},
        {" a.pdf ", false},
        {"文档.pdf", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_openable_arg(c.arg), c.openable) << "argument: \"" << c.arg << "\"";
    }
}

struct ListCase {
    const char* name;
    std::vector<std::string> argv;  // argv[0] included
    std::vector<std::string> expected;
};

TEST(CollectStartupArgs, KeepsOpenableArgumentsInOrderWithAbsolutePaths) {
    // "/work" is the launch folder. File URIs accept an empty host, "localhost" in any case, or
    // the single-slash form, and their paths are percent-decoded. They are dropped for another
    // host, a relative "file:", no path, a bad or NUL escape, a query, or decoded bytes that are
    // not UTF-8. A single letter before ":" is not a scheme, so "c:/x.pdf" is joined as a file
    // name.
    const std::vector<ListCase> cases = {
        {"no arguments", {"/usr/bin/quenfel"}, {}},
        {"program path is never taken", {"/opt/reader.pdf"}, {}},
        {"program path ending in .pdf, then a file", {"/opt/reader.pdf", "a.pdf"}, {"/work/a.pdf"}},
        {"relative path against the launch's folder", {"q", "notes/a.pdf"}, {"/work/notes/a.pdf"}},
        {"duplicates stay", {"q", "/x/a.pdf", "/x/a.pdf"}, {"/x/a.pdf", "/x/a.pdf"}},
        {"options dropped", {"q", "--verbose", "a.pdf", "-h", "--gapplication-service", "b.pdf"},
         {"/work/a.pdf", "/work/b.pdf"}},
        {"links and files mixed", {"q", "quenfel://open?file=%2Fx.pdf", "B.PDF", "/d/c.pdf"},
         {"quenfel://open?file=%2Fx.pdf", "/work/B.PDF", "/d/c.pdf"}},
        {"file URIs as local paths, in each form",
         {"q", "file:///a%20b.pdf", "file://localhost/d/%E6%96%87.PDF", "file:///scan", "file:/d/short.pdf",
          "FILE://LocalHost/d/x.pdf"},
         {"/a b.pdf", "/d/文.PDF", "/scan", "/d/short.pdf", "/d/x.pdf"}},
        {"file URIs that name no local file dropped",
         {"q", "file://host/x.pdf", "file:a.pdf", "file://", "file:///a%2.pdf", "file:///a%00.pdf",
          "file:///a.pdf?x=1", "file:///a%FF.pdf", "/d/kept.pdf"},
         {"/d/kept.pdf"}},
        {"other schemes are not joined to the folder",
         {"q", "https://example.org/paper.pdf", "smb://server/x.pdf", "ftp:x.pdf", "/d/kept.pdf"},
         {"/d/kept.pdf"}},
        {"a one-letter prefix is a file name, not a scheme", {"q", "c:/x.pdf"}, {"/work/c:/x.pdf"}},
        {"not valid UTF-8 dropped", {"q", "bad\xff.pdf", "/d/good.pdf", "\xc3(.pdf"}, {"/d/good.pdf"}},
    };
    for (const auto& c : cases) {
        // The char pointers point into storage's own buffers, so storage must outlive the call;
        // the trailing null ends the array as a real argv does.
        std::vector<std::string> storage = c.argv;
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        // argc counts only the real entries, not the terminating null.
        const auto args = collect_startup_args(static_cast<int>(storage.size()), argv.data(), "/work");
        EXPECT_EQ(args.args, c.expected) << c.name;
    }
}

TEST(CollectStartupArgs, EmptyArgvGivesEmptyList) {
    // With argc 0 the argv pointer is not expected to be read, so nullptr is passed.
    EXPECT_TRUE(collect_startup_args(0, nullptr, "/work").args.empty());
}

// Unlike collect_startup_args, nothing is skipped, so the first element is taken too; "x" has no
// .pdf ending and is dropped.
TEST(OpenableArgs, TakesEveryArgumentItIsGiven) {
    // The caller has already dropped the program path.
    EXPECT_EQ(openable_args({"a.pdf", "x", "quenfel://"}, "/w"),
              (std::vector<std::string>{"/w/a.pdf", "quenfel://"}));
}

// A name that is not UTF-8 cannot reach the page, but is named to the
// user, its stray bytes written out.
TEST(NotUtf8Args, NamesEveryOpenablePathLeftOutWithItsBytesEscaped) {
    // Only openable arguments are named, so "x\xff.txt" appears in neither list. Relative names
    // are joined to the folder before escaping, so the whole path is shown.
    EXPECT_EQ(not_utf8_args({"bad\xff.pdf", "/d/good.pdf", "/d/\xc3(.PDF", "x\xff.txt", "quenfel://open"}, "/work"),
              (std::vector<std::string>{"/work/bad\\xFF.pdf", "/d/\\xC3(.PDF"}));
    // A valid name becomes invalid through its folder and is named with the folder's byte escaped.
    EXPECT_EQ(not_utf8_args({"a.pdf"}, "/bad\xff"), (std::vector<std::string>{"/bad\\xFF/a.pdf"}));
    // "é" is a valid two-byte sequence, so there is nothing to name.
    EXPECT_TRUE(not_utf8_args({"/d/é.pdf"}, "/work").empty());
    // A file URI whose path decodes to such a name ("Open with" from a file
    // manager) is named the same way.
    EXPECT_EQ(not_utf8_args({"file:///d/caf%E9.pdf", "file:///d/caf%C3%A9.pdf"}, "/work"),
              (std::vector<std::string>{"/d/caf\\xE9.pdf"}));

    // The name with a lone \xe9 goes to not_utf8 instead of args, while the valid path stays in
    // args.
    std::vector<std::string> storage = {"q", "caf\xe9.pdf", "/d/ok.pdf"};
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    const auto args = collect_startup_args(static_cast<int>(argv.size()), argv.data(), "/work");
    EXPECT_EQ(args.args, (std::vector<std::string>{"/d/ok.pdf"}));
    // The folder is joined before escaping, which gives "/work/caf\xE9.pdf".
    EXPECT_EQ(args.not_utf8, (std::vector<std::string>{"/work/caf\\xE9.pdf"}));
}

// What a launch names that is no file on this machine is refused by name,
// never joined to the working folder nor dropped without a word.
TEST(NotLocalArgs, NamesEveryArgumentOfAnotherSchemeOrHost) {
    // Arguments whose scheme is not a local file or the reader's own scheme are named as not
    // local. The mistyped own-scheme forms and "--opt=a:b" are in neither result. Names whose
    // would-be scheme is not UTF-8 are left out of this list.
    const std::vector<std::string> argv = {
        "https://example.org/paper.pdf",  // a web address ending in .pdf
        "smb://server/share/x.pdf",
        "https://example.org/doc",        // whatever its ending
        "file://server/x.pdf",            // another machine's file
        "file:relative.pdf",              // no absolute path
        "file:///a.pdf?x=1",
        "mailto:x@example.org",
        "quenfel:open",                   // the reader's own scheme, mistyped: not openable, as ever
        "QUENFEL://open",
        "--opt=a:b",
        "c:/x.pdf",
        "/d/a.pdf",
        "file:/d/b.pdf",
        "caf\xe9:x.pdf",  // no scheme: not UTF-8, named as such
        "web\xff://x.pdf",
    };
    EXPECT_EQ(not_local_args(argv, "/work"),
              (std::vector<std::string>{"https://example.org/paper.pdf", "smb://server/share/x.pdf",
                                        "https://example.org/doc", "file://server/x.pdf", "file:relative.pdf",
                                        "file:///a.pdf?x=1", "mailto:x@example.org"}));
    // The same arguments yield only three openable items; "file:/d/b.pdf" decodes to "/d/b.pdf".
    EXPECT_EQ(openable_args(argv, "/work"),
              (std::vector<std::string>{"/work/c:/x.pdf", "/d/a.pdf", "/d/b.pdf"}));
}

// A file that really is named like a link is a file.
TEST(NotLocalArgs, OpensAnExistingFileWhoseNameLooksLikeALink) {
    char folder[] = "/tmp/quenfel-args-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // A folder named "notes:v2" makes "notes:v2/a.pdf" look like a scheme. Because the file exists
    // under dir, it is opened as a path. "notes:v3/a.pdf" has nothing on disk and is named as not
    // local.
    ASSERT_EQ(mkdir((dir + "/notes:v2").c_str(), 0700), 0);
    const std::string file = dir + "/notes:v2/a.pdf";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Existence is checked against the given folder dir, not the process's working folder.
    EXPECT_EQ(openable_args({"notes:v2/a.pdf", "notes:v3/a.pdf"}, dir), (std::vector<std::string>{file}));
    EXPECT_EQ(not_local_args({"notes:v2/a.pdf", "notes:v3/a.pdf"}, dir),
              (std::vector<std::string>{"notes:v3/a.pdf"}));
    // Removed in reverse order of creation, because rmdir fails on a folder that is not empty.
    std::remove(file.c_str());
    rmdir((dir + "/notes:v2").c_str());
    rmdir(dir.c_str());
}

TEST(EscapedBytes, ShowsOnlyTheBytesThatAreNotUtf8) {
    // Valid multibyte sequences pass unchanged. Each byte of an invalid or cut-off sequence is
    // written as \x and two uppercase hex digits. For example, the surrogate "\xed\xa0\x80"
    // escapes all three bytes, and a three-byte lead byte with only one continuation at the end
    // gives two escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.pdf", "plain.pdf"},
        {"文 é.pdf", "文 é.pdf"},
        {"caf\xe9.pdf", "caf\\xE9.pdf"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xed\xa0\x80x", "\\xED\\xA0\\x80x"},  // a surrogate
        {"cut \xe6\x96", "cut \\xE6\\x96"},         // a sequence cut off at the end
    };
    for (const auto& [bytes, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(quenfel::escaped_bytes(bytes), shown);
    }
}

TEST(OpenableArgs, DropsAPathMadeInvalidByItsFolder) {
    // Here a path made invalid by its folder is simply missing. "/d/b.pdf" is absolute, never
    // touches the folder, and is kept.
    EXPECT_EQ(openable_args({"a.pdf", "/d/b.pdf"}, "/bad\xff"), (std::vector<std::string>{"/d/b.pdf"}));
}

}  // namespace
