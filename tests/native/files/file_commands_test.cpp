/*
 * Tests the file commands, both through dispatch_command as the page calls them and by calling
 * file_meta, read_chunk, read_chunk_into and save_bytes directly. Each test gets a fresh fixture:
 * its own temporary folder holding a known 100-byte file and its own FakeApp. The file_meta and
 * read_chunk tests check sizes, ranges, the 64 MiB cap and that a read naming a version fails once
 * the file has changed. The save_pdf_bytes tests cover decoding the percent-encoded x-dest header,
 * replacing the file by rename, keeping the old file whole on failure, and the error text for each
 * refused input.
 */
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <csignal>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/file_commands.h"
#include "dispatch/crash_harness.h"
#include "dispatch/support.h"

namespace quenfel::testing {
namespace {

using Kind = shell::Response::Kind;

class FileCommandsTest : public ::testing::Test {
protected:
    FileCommandsTest() {
        std::string hundred;
        // The bytes cycle through a to z, so byte i is 'a' + i % 26: byte 27 is 'b' and byte 99 is
        // 'v'. Any substring taken by the range tests therefore shows which offset it came from.
        for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
        write_file(dir_.str("hundred.bin"), hundred);
        hundred_ = hundred;
    }

    // Reads the captured answer without waiting. If nothing was captured by the time
    // dispatch_command returns, it answers an error "<no answer>", and JSON text is parsed so it
    // compares like a JSON answer.
    shell::Response call(const std::string& command, std::variant<nlohmann::json, shell::Bytes> body,
                         std::map<std::string, std::string> headers = {}) {
        Captured captured;
        auto request = make_request(app_, captured, command, std::move(body), std::move(headers));
        EXPECT_TRUE(dispatch_command(request));
        return as_json(captured.response.value_or(shell::Response::of_error("<no answer>")));
    }

    TempDir dir_;
    FakeApp app_;
    std::string hundred_;
};

TEST_F(FileCommandsTest, FileMetaOfARegularFile) {
    shell::Response r = call("file_meta", nlohmann::json{{"path", dir_.str("hundred.bin")}});
    ASSERT_EQ(r.kind, Kind::Json) << r.error;
    struct stat st {};
    ASSERT_EQ(::stat(dir_.str("hundred.bin").c_str(), &st), 0);
    EXPECT_EQ(r.json, (nlohmann::json{{"path", dir_.str("hundred.bin")},
                                      {"name", "hundred.bin"},
                                      {"size", 100},
                                      {"version", file_version(st)}}));
    // Beyond the equality above, this checks that the size is stored as an unsigned JSON number.
    EXPECT_TRUE(r.json["size"].is_number_unsigned());
}

TEST_F(FileCommandsTest, FileMetaOfALinkNamesTheLinkAndSizesTheTarget) {
    // The link keeps its own path and name in the answer, while the size of 100 follows the link
    // to hundred.bin.
    fs::create_symlink(dir_.path() / "hundred.bin", dir_.path() / "alias.pdf");
    Result<FileMeta> meta = file_meta(dir_.str("alias.pdf"));
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta.value().path, dir_.str("alias.pdf"));
    EXPECT_EQ(meta.value().name, "alias.pdf");
    EXPECT_EQ(meta.value().size, 100u);
}

TEST_F(FileCommandsTest, FileMetaFailures) {
    ::mkfifo(dir_.str("pipe").c_str(), 0600);
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "dangling.pdf");
    // The first five paths fail when opened or looked at. The folder, the pipe and /dev/null exist
    // but are not regular files, so each answers "不是一个文件" followed by the path. The NUL entry
    // works as follows: the literal is cut at its NUL to "bad", so the replace at the end of
    // "<dir>/bad" appends one NUL byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir_.str("missing.pdf"), "无法读取文件: No such file or directory (os error 2)"},
        {dir_.str("dangling.pdf"), "无法读取文件: No such file or directory (os error 2)"},
        {dir_.str("hundred.bin/inner.pdf"), "无法读取文件: Not a directory (os error 20)"},
        {"", "无法读取文件: No such file or directory (os error 2)"},
        {dir_.str("bad\0name.pdf").replace(dir_.str().size() + 4, 1, std::string(1, '\0')),
         "无法读取文件: file name contained an unexpected NUL byte"},
        {dir_.str(), "不是一个文件: " + dir_.str()},
        {dir_.str("pipe"), "不是一个文件: " + dir_.str("pipe")},
        {"/dev/null", "不是一个文件: /dev/null"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(error_of(call("file_meta", nlohmann::json{{"path", path}})), expected);
    }
}

TEST_F(FileCommandsTest, ReadChunkRanges) {
    struct Case {
        std::uint64_t offset, length;
        std::string expected;
    };
    // A length past the end is cut at the end: 90 plus 50 answers only the last 10 bytes. An
    // offset at or past 100 answers nothing, and so does an offset and length of 2^64-1 each,
    // whose sum would wrap.
    const std::vector<Case> cases = {
        {0, 100, hundred_},
        {90, 50, hundred_.substr(90)},
        {10, 5, hundred_.substr(10, 5)},
        {99, 1, hundred_.substr(99)},
        {100, 10, ""},
        {1000, 10, ""},
        {18446744073709551615u, 18446744073709551615u, ""},
        {0, 0, ""},
        {50, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        shell::Response r = call(
            "read_chunk", nlohmann::json{{"path", dir_.str("hundred.bin")}, {"offset", c.offset}, {"length", c.length}});
        ASSERT_EQ(r.kind, Kind::Bytes) << r.error;
        EXPECT_EQ(as_text(r.bytes), c.expected);
    }
}

TEST_F(FileCommandsTest, ReadChunkAnswersAtMost64MiB) {
    const std::string big = dir_.str("big.bin");
    write_file(big, "");
    // resize_file makes a sparse file of 100,000,001 bytes, so asking for 100,000,000 of them
    // tests the cap without writing them.
    fs::resize_file(big, 100'000'001);
    Result<shell::Bytes> bytes = read_chunk(big, 0, 100'000'000);
    ASSERT_TRUE(bytes) << bytes.error();
    // 67,108,864 is 64 MiB, the most one read answers. A capacity equal to it shows the buffer is
    // sized from the answer, not from the request.
    EXPECT_EQ(bytes.value().size(), 67'108'864u);
    EXPECT_EQ(bytes.value().capacity(), 67'108'864u) << "exactly the bytes answered are allocated";
}

TEST_F(FileCommandsTest, ReadChunkFailures) {
    EXPECT_EQ(error_of(call("read_chunk", nlohmann::json{{"path", dir_.str("missing.pdf")}, {"offset", 0u}, {"length", 1u}})),
              "打开失败: No such file or directory (os error 2)");
    // The explicit length 3 keeps the NUL inside the string, where a plain literal would stop at
    // it.
    EXPECT_EQ(read_chunk(std::string("a\0b", 3), 0, 1).error(), "打开失败: file name contained an unexpected NUL byte");
}

// A read naming the version file_meta gave reads that file only: once it was
// rewritten, truncated or replaced by another file the read fails.
TEST_F(FileCommandsTest, ReadChunkNamingAVersionFailsOnceTheFileChanged) {
    const std::string path = dir_.str("doc.pdf");
    const auto version_now = [&] { return file_meta(path).value().version; };
    const auto read_named = [&](const std::string& version) {
        return call("read_chunk",
                    nlohmann::json{{"path", path}, {"offset", 0u}, {"length", 4u}, {"version", version}});
    };
    // Every change keeps the path. "same size, new time" writes 13 bytes again, exactly like
    // "first version", so only the modification time differs. "replaced by rename" brings the same
    // bytes in a different file.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"grown", [&] { write_file(path, "first version, longer"); }},
        {"truncated", [&] { fs::resize_file(path, 2); }},
        {"replaced by rename", [&] {
             write_file(dir_.str("new.pdf"), "first version");
             fs::rename(dir_.str("new.pdf"), path);
         }},
        {"same size, new time", [&] {
             write_file(path, "FIRST version");
             // UTIME_OMIT leaves the access time as it is, and the modification time is set to
             // 12345 seconds, far from the write just made.
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Resetting the file before each change makes every case start from the same contents and
        // from a version taken afresh.
        write_file(path, "first version");
        const std::string version = version_now();
        shell::Response same = read_named(version);
        ASSERT_EQ(same.kind, Kind::Bytes) << same.error;
        EXPECT_EQ(as_text(same.bytes), "firs");
        change();
        EXPECT_EQ(error_of(read_named(version)), kFileChangedText);
    }
}

// The file rewritten in place while its bytes are read (here between the
// look at it and the read itself, where the buffer is handed out): the read
// fails as a change, its bytes being part of no one version. Left alone, the
// same read succeeds.
TEST_F(FileCommandsTest, ReadChunkOfAFileRewrittenDuringTheReadFailsAsChanged) {
    const std::string path = dir_.str("doc.pdf");
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"left alone", [] {}},
        {"rewritten, same size", [&] {
             write_file(path, "FIRST version");
             struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"grown", [&] { write_file(path, "first version, longer"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        write_file(path, "first version");
        const std::string version = file_meta(path).value().version;
        std::vector<std::uint8_t> bytes;
        // The callback is asked for the n bytes it must hold, so running the change inside it puts
        // the change after the look at the file and before the bytes arrive.
        const auto read = read_chunk_into(path, 0, 5, [&](std::size_t n) {
            change();
            bytes.resize(n);
            return bytes.data();
        }, version);
        // The control case shows that the callback and the version alone make nothing fail.
        if (name == "left alone") {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
            continue;
        }
        ASSERT_FALSE(read);
        // The code and the text both identify this as a change, not as a failure to open or to
        // read.
        EXPECT_EQ(read.code(), ErrorCode::file_changed);
        EXPECT_EQ(read.error(), kFileChangedText);
    }
}

TEST_F(FileCommandsTest, ReadChunkOfAFileShorterThanItsStatusSays) {
    // sysfs reports 4096 bytes for attributes that hold a few dozen.
    const std::string attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    // The test skips unless the attribute exists and claims 4096 bytes. Asking for all 4096 then
    // meets the real end early, and the short read is reported as an error, not answered.
    if (::stat(attribute.c_str(), &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no sysfs attribute to read";
    EXPECT_EQ(read_chunk(attribute, 0, 4096).error(), "读取失败: failed to fill whole buffer");
}

std::map<std::string, std::string> dest(const std::string& value) { return {{"x-dest", value}}; }

// What the page sends: encodeURIComponent of the path.
std::string percent_encode(const std::string& path) {
    // Letters, digits and these marks pass through unchanged, and every other byte becomes an
    // uppercase %XX. A space becomes %20, "/" becomes %2F, and the two UTF-8 bytes of Ü become
    // %C3%9C.
    static const std::string keep = "-_.!~*'()";
    std::string out;
    char buffer[4];
    for (unsigned char c : path) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

TEST_F(FileCommandsTest, SavePdfBytesWritesTheDecodedDestination) {
    fs::create_directories(dir_.path() / "a b");
    // The name has a space, non-ASCII letters and a "+", so each of them travels percent-encoded,
    // "+" as %2B.
    const std::string target = dir_.str("a b/Ünïcode+1.pdf");
    shell::Response r = call("save_pdf_bytes", as_bytes("%PDF-1.7 body"), dest(percent_encode(target)));
    ASSERT_EQ(r.kind, Kind::Json) << r.error;
    // A successful save answers JSON null.
    EXPECT_EQ(r.json, nullptr);
    EXPECT_EQ(read_file(target), "%PDF-1.7 body");

    // A literal "+" is a space.
    std::string with_plus = percent_encode(dir_.str("a b/x.pdf"));
    // Spelling the space as "a+b" still reaches the folder "a b", because the header decoder reads
    // a literal "+" as a space.
    with_plus.replace(with_plus.find("a%20b"), 5, "a+b");
    EXPECT_EQ(call("save_pdf_bytes", as_bytes("plus"), dest(with_plus)).json, nullptr);
    EXPECT_EQ(read_file(dir_.str("a b/x.pdf")), "plus");
}

TEST_F(FileCommandsTest, SavePdfBytesReplacesTheWholeFile) {
    const std::string target = dir_.str("out.md");
    write_file(target, "a much longer previous content");
    EXPECT_EQ(call("save_pdf_bytes", as_bytes("short"), dest(percent_encode(target))).json, nullptr);
    EXPECT_EQ(read_file(target), "short");
    // An empty body replaces the file with an empty one instead of being refused.
    EXPECT_EQ(call("save_pdf_bytes", shell::Bytes{}, dest(percent_encode(target))).json, nullptr);
    EXPECT_EQ(read_file(target), "");
}

TEST_F(FileCommandsTest, SavePdfBytesReplacesByRenameKeepingModeAndLinks) {
    fs::create_directories(dir_.path() / "real");
    const std::string real = dir_.str("real/form.pdf");
    write_file(real, "old form");
    ::chmod(real.c_str(), 0604);
    const std::string link = dir_.str("form-link.pdf");
    // The link is relative and is written through; afterwards it must still be a link and its
    // target must have changed.
    fs::create_symlink("real/form.pdf", link);
    struct stat before {};
    ::stat(real.c_str(), &before);

    EXPECT_EQ(call("save_pdf_bytes", as_bytes("filled form"), dest(percent_encode(link))).json, nullptr);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "filled form");
    EXPECT_EQ(mode_of(real), 0604u);
    struct stat after {};
    ::stat(real.c_str(), &after);
    // A different inode at the same path proves the new bytes came in a new file renamed over the
    // old one.
    EXPECT_NE(before.st_ino, after.st_ino) << "the new content arrived by rename, not in place";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "real"), fs::directory_iterator{}), 1)
        << "no temporary file is left behind";
}

TEST_F(FileCommandsTest, SavePdfBytesThatFailsPartWayLeavesTheOldFileWhole) {
    const std::string target = dir_.str("out.pdf");
    write_file(target, "old content");
    // A file-size limit makes the write fail after its first 64 KiB.
    const int saved = status_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored above, so exceeding the 65536-byte limit makes the write fail with
        // error 27 instead of ending the process.
        const rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Status written = save_bytes(target, shell::Bytes(1 << 20, 'x'));
        // 0 means the save succeeded, 1 means it failed with the expected file-size error and 2
        // means any other error.
        return written ? 0 : written.error() == "保存失败: File too large (os error 27)" ? 1 : 2;
    });
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(read_file(target), "old content");
    // Exactly two entries show that the partly written file was removed as well as that the target
    // was kept.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 2)
        << "only hundred.bin and out.pdf remain";
}

// User 65534 owns the file but not the folder, so it may rewrite the file but cannot create a new
// file beside it. The save must then write in place and still succeed.
TEST_F(FileCommandsTest, SavePdfBytesInAFolderThatRefusesNewFilesWritesInPlace) {
    // As user 65534: a file it may write in a folder it may not.
    fs::create_directories(dir_.path() / "locked");
    const std::string target = dir_.str("locked/form.pdf");
    write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    const int status = run_unprivileged([&] { return save_bytes(target, as_bytes("new")) ? 0 : 1; });
    if (status == -1) GTEST_SKIP() << "needs root to switch users";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(target), "new");
}

TEST(SavePdfBytesCrashSafety, AKilledSaveLeavesTheOldOrTheNewFile) {
    TempDir dir;
    const std::string target = dir.str("copy.pdf");
    const shell::Bytes first(1 << 20, 'a'), second(1 << 19, 'b');
    ASSERT_TRUE(save_bytes(target, first));
    // The writer alternates saves of 1 MiB of 'a' and 512 KiB of 'b' by the parity of i. Because
    // the two differ in both size and byte, any cut-off or mixed result fails the check.
    kill_writer_repeatedly(
        30, [&](std::uint64_t i) { (void)save_bytes(target, i % 2 ? first : second); },
        [&] {
            const shell::Bytes now = as_bytes(read_file(target));
            ASSERT_TRUE(now == first || now == second) << "a killed save left " << now.size() << " bytes";
        });
}

TEST_F(FileCommandsTest, SavePdfBytesFailures) {
    const std::string ok_dest = percent_encode(dir_.str("ok.pdf"));
    struct Case {
        const char* what;
        std::optional<std::string> header;
        std::variant<nlohmann::json, shell::Bytes> body;
        std::string expected;
    };
    // Header bytes above 126, DEL and line breaks count as no header at all. The header is checked
    // and decoded before the body, as the two JSON-body cases show. In "%2Ftmp%2F%FF.pdf", 0xFF
    // lands at index 5, just after the five bytes of "/tmp/".
    const std::vector<Case> cases = {
        {"no header", std::nullopt, as_bytes("x"), "缺少目标路径"},
        {"header checked before the body", std::nullopt, nlohmann::json::object(), "缺少目标路径"},
        {"byte above 126", dir_.str("Ü.pdf"), as_bytes("x"), "缺少目标路径"},
        {"DEL", std::string("/tmp/a\x7f.pdf"), as_bytes("x"), "缺少目标路径"},
        {"line break", std::string("/tmp/a\n.pdf"), as_bytes("x"), "缺少目标路径"},
        {"bad pair", "%2Ftmp%zz.pdf", as_bytes("x"), "invalid digit found in string"},
        {"pair decoded before the body is looked at", "%zz", nlohmann::json::object(), "invalid digit found in string"},
        {"not UTF-8", "%2Ftmp%2F%FF.pdf", as_bytes("x"), "invalid utf-8 sequence of 1 bytes from index 5"},
        {"JSON body", ok_dest, nlohmann::json{{"bytes", "x"}}, "expected raw body"},
        {"missing folder", percent_encode(dir_.str("nope/ok.pdf")), as_bytes("x"),
         "保存失败: No such file or directory (os error 2)"},
        {"a folder", percent_encode(dir_.str()), as_bytes("x"), "保存失败: Is a directory (os error 21)"},
        {"empty path", "", as_bytes("x"), "保存失败: No such file or directory (os error 2)"},
        {"NUL in the path", "%2Ftmp%2Fa%00b", as_bytes("x"), "保存失败: file name contained an unexpected NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> headers;
        if (c.header) headers["x-dest"] = *c.header;
        EXPECT_EQ(error_of(call("save_pdf_bytes", c.body, headers)), c.expected);
    }
    // The one case with a valid destination but a JSON body was refused before anything was
    // written.
    EXPECT_FALSE(fs::exists(dir_.path() / "ok.pdf"));
}

}  // namespace
}  // namespace quenfel::testing
