// A path holding a NUL byte would reach the system cut at the NUL and name
// another file. Every command that takes a path refuses it before touching
// the file system; here the cut-off name exists, so any look at it shows.
#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "dispatch/support.h"

namespace quenfel::testing {
namespace {

using nlohmann::json;

const std::string kNul = "file name contained an unexpected NUL byte";

TEST(NulPaths, EveryPathCommandRefusesBeforeTouchingFiles) {
    TempDir dir;
    ScopedEnv data_home("XDG_DATA_HOME", dir.str("data"));
    const std::string cut = dir.str("a");  // what the system would see
    write_file(cut, "old bytes");
    const std::string with_nul = cut + std::string(1, '\0') + ".pdf";

    struct Case {
        const char* command;
        std::variant<json, shell::Bytes> body;
        std::map<std::string, std::string> headers;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"file_meta", json{{"path", with_nul}}, {}, "无法读取文件: " + kNul},
        {"read_chunk", json{{"path", with_nul}, {"offset", 0u}, {"length", 4u}}, {}, "打开失败: " + kNul},
        {"file_hash", json{{"path", with_nul}}, {}, kNul},
        {"reveal_file", json{{"path", with_nul}}, {}, kNul},
        {"read_sidecar", json{{"pdfPath", with_nul}}, {}, kNul},
        {"write_sidecar", json{{"pdfPath", with_nul}, {"text", "new"}}, {}, kNul},
        {"save_pdf_bytes", as_bytes("new"), {{"x-dest", cut + "%00.pdf"}}, "保存失败: " + kNul},
    };
    FakeApp app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Captured captured;
        auto request = make_request(app, captured, c.command, c.body, c.headers);
        ASSERT_TRUE(dispatch_command(request));
        ASSERT_TRUE(captured.wait());
        EXPECT_EQ(error_of(*captured.response), c.expected);
    }
    EXPECT_EQ(read_file(cut), "old bytes");
    EXPECT_TRUE(app.revealed.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "a sidecar command looked into the fallback store";
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quenfel::testing
