/*
 * Drives dispatch_command through a fake app and captured responses to pin down the command table.
 * The tests cover which names it answers and how each argument is read. They also check the exact
 * error text for bad arguments, the code paired with each kind of failure, the key order of JSON
 * records, and the effects of the print, reveal and startup commands. The fixture points
 * XDG_DATA_HOME into a temporary folder and manages startup arguments, a debug bridge and a state
 * keeper. Every test goes through call, which demands exactly one answer before dispatch returns.
 */
#include <gtest/gtest.h>

#include "commands/args.h"
#include "commands/dispatch.h"
#include "debug/debug_bridge.h"
#include "dispatch/support.h"
#include "commands/file_commands.h"
#include "startup/startup_args.h"
#include "stores/sidecar_store.h"
#include "stores/state_store.h"

namespace quenfel::testing {
namespace {

using Kind = shell::Response::Kind;

class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() : data_home_("XDG_DATA_HOME", dir_.str("data")) {
        app_.managed().manage(std::make_shared<StartupArgs>(StartupArgs{{"/a.pdf", "quenfel://open?file=x"}, {}, {}}));
        app_.managed().manage(std::make_shared<DebugBridge>());
        app_.managed().manage(std::make_shared<StateKeeper>());
        write_file(dir_.str("small.bin"), "0123456789");
    }

    // Dispatches and insists on an answer given before dispatch returned.
    shell::Response call(const std::string& command, std::variant<nlohmann::json, shell::Bytes> body,
                         std::map<std::string, std::string> headers = {},
                         std::shared_ptr<shell::Webview> webview = nullptr) {
        // Each call gets a fresh Captured, so its send count and response describe this dispatch
        // alone.
        Captured captured;
        auto request = make_request(app_, captured, command, std::move(body), std::move(headers), std::move(webview));
        // A true return means the name was in the table. answered() right after it means the
        // response was sent before dispatch_command returned, not later from another thread.
        EXPECT_TRUE(dispatch_command(request));
        EXPECT_TRUE(captured.answered()) << command << " did not answer on the calling thread";
        EXPECT_EQ(captured.sends, 1);
        // A missing response becomes a plain error rather than an empty optional, so the caller's
        // checks fail instead of dereferencing nothing.
        return captured.response.value_or(shell::Response::of_error("<no answer>"));
    }

    TempDir dir_;
    ScopedEnv data_home_;
    FakeApp app_;
};

struct ArgCase {
    const char* what;
    const char* command;
    const char* json_body;  // null: a raw body of three bytes
    const char* expected;   // the argument error, or null when the arguments are accepted
};

TEST_F(DispatchTest, ArgumentRules) {
    const std::string small = dir_.str("small.bin");
    auto body_with_path = [&](std::string rest) { return "{\"path\":\"" + small + "\"" + rest + "}"; };
    // Each case's body text is parsed as JSON, except an empty text, which stands for a raw body
    // of three bytes. Several rows show the order in which keys are read: path before offset,
    // offset before length, pdfPath before text. The first bad key is the one reported, even when
    // a later key is also wrong.
    const std::vector<std::pair<ArgCase, std::string>> cases = {
        {{"length missing though path and offset are valid", "read_chunk", nullptr,
          "invalid args `length` for command `read_chunk`: command read_chunk missing required key length"},
         body_with_path(",\"offset\":0")},
        {{"offset as a string of digits, length never looked at", "read_chunk", nullptr,
          "invalid args `offset` for command `read_chunk`: invalid type: string \"5\", expected u64"},
         body_with_path(",\"offset\":\"5\"")},
        {{"negative offset", "read_chunk", nullptr,
          "invalid args `offset` for command `read_chunk`: invalid value: integer `-1`, expected u64"},
         body_with_path(",\"offset\":-1,\"length\":1")},
        {{"fractional offset", "read_chunk", nullptr,
          "invalid args `offset` for command `read_chunk`: invalid type: floating point `1.5`, expected u64"},
         body_with_path(",\"offset\":1.5,\"length\":1")},
        {{"exponent form", "read_chunk", nullptr,
          "invalid args `length` for command `read_chunk`: invalid type: floating point `100.0`, expected u64"},
         body_with_path(",\"offset\":0,\"length\":1e2")},
        {{"integer written with a fraction", "read_chunk", nullptr,
          "invalid args `offset` for command `read_chunk`: invalid type: floating point `1.0`, expected u64"},
         body_with_path(",\"offset\":1.0,\"length\":1")},
        {{"above 2^64-1", "read_chunk", nullptr, "invalid args `offset` for command `read_chunk`: invalid type: floating point"},
         body_with_path(",\"offset\":18446744073709551616,\"length\":1")},
        {{"offset 0 accepted", "read_chunk", nullptr, nullptr}, body_with_path(",\"offset\":0,\"length\":0")},
        {{"offset 2^64-1 accepted", "read_chunk", nullptr, nullptr},
         body_with_path(",\"offset\":18446744073709551615,\"length\":18446744073709551615")},
        {{"path missing is read first", "read_chunk", nullptr,
          "invalid args `path` for command `read_chunk`: command read_chunk missing required key path"},
         "{\"offset\":\"x\"}"},
        {{"path of the wrong type", "file_meta", nullptr,
          "invalid args `path` for command `file_meta`: invalid type: integer `5`, expected a string"},
         "{\"path\":5}"},
        {{"path null", "file_meta", nullptr,
          "invalid args `path` for command `file_meta`: invalid type: null, expected a string"},
         "{\"path\":null}"},
        {{"body not an object", "file_meta", nullptr,
          "invalid args `path` for command `file_meta`: command file_meta missing required key path"},
         "[\"path\"]"},
        {{"raw body for a JSON command", "file_meta", nullptr,
          "invalid args `path` for command `file_meta`: command file_meta expected a value for key path but the IPC "
          "call used a bytes payload"},
         ""},
        {{"pdfPath read before text", "write_sidecar", nullptr,
          "invalid args `pdfPath` for command `write_sidecar`: command write_sidecar missing required key pdfPath"},
         "{\"text\":1}"},
        {{"text missing", "write_sidecar", nullptr,
          "invalid args `text` for command `write_sidecar`: command write_sidecar missing required key text"},
         "{\"pdfPath\":\"/x.pdf\"}"},
        {{"text of the wrong type", "write_sidecar", nullptr,
          "invalid args `text` for command `write_sidecar`: invalid type: sequence, expected a string"},
         "{\"pdfPath\":\"/x.pdf\",\"text\":[]}"},
        {{"read_sidecar pdfPath", "read_sidecar", nullptr,
          "invalid args `pdfPath` for command `read_sidecar`: invalid type: map, expected a string"},
         "{\"pdfPath\":{}}"},
        {{"state missing", "save_state", nullptr,
          "invalid args `state` for command `save_state`: command save_state missing required key state"},
         "{}"},
        {{"state null is a value", "save_state", nullptr, nullptr}, "{\"state\":null}"},
        {{"reveal_file path", "reveal_file", nullptr,
          "invalid args `path` for command `reveal_file`: invalid type: boolean `true`, expected a string"},
         "{\"path\":true}"},
        {{"debug_report id as text", "debug_report", nullptr,
          "invalid args `id` for command `debug_report`: invalid type: string \"1\", expected u64"},
         "{\"id\":\"1\",\"result\":\"x\"}"},
        {{"debug_report result missing", "debug_report", nullptr,
          "invalid args `result` for command `debug_report`: command debug_report missing required key result"},
         "{\"id\":1}"},
        {{"debug_report accepted", "debug_report", nullptr, nullptr}, "{\"id\":1,\"result\":\"done\"}"},
    };
    // Only the expected prefix is compared. This lets a row such as "above 2^64-1" pin just the
    // start of an error whose tail may vary.
    for (const auto& [c, body_text] : cases) {
        SCOPED_TRACE(c.what);
        std::variant<nlohmann::json, shell::Bytes> body;
        // Bytes{1, 2, 3} reaches file_meta as a bytes payload. That gives the "used a bytes
        // payload" error instead of a missing-key one.
        if (body_text.empty()) body = shell::Bytes{1, 2, 3};
        else body = nlohmann::json::parse(body_text);
        shell::Response r = call(c.command, body);
        if (c.expected) {
            ASSERT_EQ(r.kind, Kind::Error);
            // rfind with position 0 can match only at the start, so a result of 0 means the error
            // text begins with the expected text.
            EXPECT_EQ(r.error.rfind(c.expected, 0), 0u) << r.error;
        } else {
            // Accepted rows need only a non-error kind. For example, offset and length of 2^64-1
            // on a ten-byte file pass argument reading whatever the read then returns.
            EXPECT_NE(r.kind, Kind::Error) << r.error;
        }
    }
}

// The page decides by the code that travels beside a failure's text, so
// each kind of failure keeps its own, whatever the text says.
TEST_F(DispatchTest, FailuresCarryTheirCodeBesideTheText) {
    const std::string small = dir_.str("small.bin");
    const std::string pdf = dir_.str("shelf/book.pdf");
    fs::create_directories(dir_.path() / "shelf");
    write_file(pdf, "%PDF");
    // A sidecar past the bound on files read whole (sparse: nothing written).
    write_file(dir_.str("shelf/book.annotations.md"), "");
    // 65 MiB is one MiB past the 64 MiB bound named in the expected error. resize_file extends the
    // empty file without writing data.
    fs::resize_file(dir_.str("shelf/book.annotations.md"), 65 * 1048576);
    // The name beside a PDF in a missing folder cannot be written, and the
    // store's copy is a folder: nowhere to write its notes.
    const std::string homeless = dir_.str("gone/book.pdf");
    // A folder sits where the store's fallback file for homeless would go. With the PDF's own
    // folder also missing, write_sidecar has nowhere to put the notes.
    fs::create_directories(dir_.str("data/app.quenfel/annotations/" + fallback_file_name(homeless)));
    // Appending "0" to the current version yields a string that cannot equal it, so read_chunk
    // must see the file as changed.
    const std::string stale_version = file_meta(small).value().version + "0";

    struct Case {
        const char* what;
        std::string command;
        std::variant<nlohmann::json, shell::Bytes> body;
        std::map<std::string, std::string> headers;
        std::string text_start;
        std::string code;
    };
    // Text is checked only by its start while the code must match exactly. Two rows show that one
    // text does not fix one code: an argument error and a missing raw body both give invalid-args.
    const std::vector<Case> cases = {
        {"no entry to look at", "file_meta", nlohmann::json{{"path", dir_.str("missing.pdf")}}, {},
         "无法读取文件: No such file or directory", "stat-failed"},
        {"a folder for a file", "file_meta", nlohmann::json{{"path", dir_.str()}}, {}, "不是一个文件: " + dir_.str(), "not-a-file"},
        {"nothing to open", "read_chunk", nlohmann::json{{"path", dir_.str("missing.pdf")}, {"offset", 0u}, {"length", 1u}},
         {}, "打开失败: No such file or directory", "open-failed"},
        {"another version of the file", "read_chunk",
         nlohmann::json{{"path", small}, {"offset", 0u}, {"length", 1u}, {"version", stale_version}}, {},
         kFileChangedText, "file-changed"},
        {"an argument missing", "read_chunk", nlohmann::json{{"path", small}}, {}, "invalid args `offset`", "invalid-args"},
        {"no destination", "save_pdf_bytes", shell::Bytes{1}, {}, "缺少目标路径", "missing-destination"},
        {"no raw body", "save_pdf_bytes", nlohmann::json::object(), {{"x-dest", "%2Fx.pdf"}}, "expected raw body",
         "invalid-args"},
        {"a destination in a missing folder", "save_pdf_bytes", shell::Bytes{1},
         {{"x-dest", dir_.str("gone/out.pdf")}}, "保存失败: No such file or directory", "save-failed"},
        {"a sidecar too large to read", "read_sidecar", nlohmann::json{{"pdfPath", pdf}}, {},
         dir_.str("shelf/book.annotations.md") + " is larger than 64 MiB", "too-large"},
        {"no place for the notes", "write_sidecar", nlohmann::json{{"pdfPath", homeless}, {"text", "t"}}, {},
         "伴生文件写入失败: ", "sidecar-write-failed"},
        {"nothing more particular", "reveal_file", nlohmann::json{{"path", dir_.str("missing.pdf")}}, {},
         "No such file or directory (os error 2)", "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell::Response r = call(c.command, c.body, c.headers);
        ASSERT_EQ(r.kind, Kind::Error);
        // starts_with lets error texts carry OS messages or paths after the fixed part without
        // breaking the comparison.
        EXPECT_TRUE(r.error.starts_with(c.text_start)) << r.error;
        EXPECT_EQ(r.error_code, c.code);
    }
}

// Command "x" is not in the table; read_u64_arg reads straight from the request and must return
// both ends of the u64 range unchanged.
TEST_F(DispatchTest, ReadU64ArgAcceptsTheWholeRange) {
    Captured captured;
    auto request = make_request(app_, captured, "x", nlohmann::json::parse(R"({"a":0,"b":18446744073709551615})"));
    EXPECT_EQ(read_u64_arg("x", "a", request).value(), 0u);
    EXPECT_EQ(read_u64_arg("x", "b", request).value(), 18446744073709551615u);
}

TEST_F(DispatchTest, NamesOutsideTheTableAreLeftUnanswered) {
    // Names must match the table exactly. Case changes, padding, prefixes, a plural, an embedded
    // NUL and a plugin-style name are all refused. The NUL string is built with an explicit length
    // of 10 so the trailing '\0' is kept.
    for (const std::string& name : std::vector<std::string>{"", "FILE_META", "File_Meta", "file_meta ", " file_meta", "file", "file_metas",
                             std::string("file_meta\0", 10), "plugin:dialog|open"}) {
        SCOPED_TRACE(name);
        Captured captured;
        auto request = make_request(app_, captured, name, nlohmann::json{{"path", dir_.str("small.bin")}});
        // Refused names return false and send nothing, leaving the request for whoever handles
        // names outside the table.
        EXPECT_FALSE(dispatch_command(request));
        EXPECT_FALSE(captured.answered());
    }
}

// Every table name, given an empty object, must be claimed and must answer eventually, even if the
// answer is an argument error.
TEST_F(DispatchTest, EveryNameOfTheTableIsHandled) {
    for (const char* name : {"file_meta", "read_chunk", "file_hash", "save_pdf_bytes", "reveal_file", "print_webview",
                             "startup_files", "read_sidecar", "write_sidecar", "load_state", "save_state",
                             "debug_enabled", "debug_poll", "debug_report"}) {
        SCOPED_TRACE(name);
        Captured captured;
        auto request = make_request(app_, captured, name, nlohmann::json::object());
        EXPECT_TRUE(dispatch_command(request));
        // wait() rather than answered(), because this test does not require the answer to come
        // before dispatch returns.
        EXPECT_TRUE(captured.wait());
    }
}

// Four body shapes, including a JSON number, an array and raw bytes, give the same answers. Each
// pass prints once, so four passes make four prints.
TEST_F(DispatchTest, CommandsWithoutArgumentsIgnoreTheirBody) {
    auto webview = std::make_shared<FakeWebview>();
    for (const auto& body : std::vector<std::variant<nlohmann::json, shell::Bytes>>{
             nlohmann::json::object(), nlohmann::json(42), nlohmann::json::array({1}), shell::Bytes{9, 9}}) {
        EXPECT_EQ(call("startup_files", body).json, nlohmann::json::parse(R"(["/a.pdf","quenfel://open?file=x"])"));
        EXPECT_EQ(call("load_state", body).json, nlohmann::json::object());
        EXPECT_EQ(call("debug_enabled", body).kind, Kind::Json);
        EXPECT_EQ(call("print_webview", body, {}, webview).json, nullptr);
    }
    EXPECT_EQ(webview->prints, 4);
}

// FileMeta and SidecarContent go out with their keys in the record's order,
// not sorted.
TEST_F(DispatchTest, RecordsKeepTheirKeyOrder) {
    // The prefix check pins the key order path, name, size, version. The path is escaped by the
    // same dump the record would use.
    const std::string small = dir_.str("small.bin");
    auto meta = call("file_meta", nlohmann::json{{"path", small}});
    ASSERT_EQ(meta.kind, Kind::JsonText);
    EXPECT_EQ(meta.json_text.rfind("{\"path\":" + nlohmann::json(small).dump() + ",\"name\":\"small.bin\",\"size\":10,\"version\":\"", 0), 0u)
        << meta.json_text;

    const std::string pdf = dir_.str("book.pdf");
    // No sidecar file exists beside book.pdf, yet the answer has two keys. ordered_json keeps the
    // sent order, so text comes first. location is the .annotations.md name beside the PDF.
    auto sidecar = call("read_sidecar", nlohmann::json{{"pdfPath", pdf}});
    ASSERT_EQ(sidecar.kind, Kind::JsonText);
    const auto parsed = nlohmann::ordered_json::parse(sidecar.json_text);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.begin().key(), "text");
    EXPECT_EQ(parsed["location"], dir_.str("book.annotations.md"));
}

// Answering startup_files leaves the two stored arguments in place; two calls give the same list.
TEST_F(DispatchTest, StartupFilesAnswersTheSameListEveryTime) {
    auto first = call("startup_files", nlohmann::json::object());
    auto second = call("startup_files", nlohmann::json::object());
    EXPECT_EQ(first.json, second.json);
    EXPECT_EQ(app_.state<StartupArgs>()->args.size(), 2u);
}

// Each ScopedEnv block restores the variable on exit. "true" counts as off, the same as in the
// switch tests.
TEST_F(DispatchTest, DebugEnabledFollowsTheSwitch) {
    {
        ScopedEnv on("QUENFEL_DEBUG", "1");
        EXPECT_EQ(call("debug_enabled", nlohmann::json::object()).json, true);
    }
    {
        ScopedEnv other("QUENFEL_DEBUG", "true");
        EXPECT_EQ(call("debug_enabled", nlohmann::json::object()).json, false);
    }
    // debug_poll answers with a JSON array here, read through the DebugBridge managed by the
    // fixture.
    EXPECT_TRUE(call("debug_poll", nlohmann::json::object()).json.is_array());
}

TEST_F(DispatchTest, PrintWebview) {
    auto webview = std::make_shared<FakeWebview>();
    EXPECT_EQ(call("print_webview", nlohmann::json::object(), {}, webview).json, nullptr);
    EXPECT_EQ(webview->prints, 1);

    // A print error from the webview is passed on unchanged as the command's error text.
    webview->print_error = "current webview is not a WebviewWindow";
    EXPECT_EQ(error_of(call("print_webview", nlohmann::json::object(), {}, webview)),
              "current webview is not a WebviewWindow");

    Captured captured;
    auto request = make_request(app_, captured, "print_webview");
    // The request is built with its default webview and then emptied. With no webview, the answer
    // carries the same text as a webview that cannot print.
    request.webview = nullptr;
    EXPECT_TRUE(dispatch_command(request));
    EXPECT_EQ(error_of(*captured.response), "current webview is not a WebviewWindow");
}

TEST_F(DispatchTest, RevealFileCanonicalisesBeforeAskingTheOpener) {
    fs::create_directories(dir_.path() / "sub");
    fs::create_symlink(dir_.path() / "small.bin", dir_.path() / "sub" / "link.bin");
    // The path reaches the link through ".." and ".", so only full canonicalisation yields the
    // real small.bin that the opener must receive.
    std::string indirect = dir_.str("sub/../sub/./link.bin");
    EXPECT_EQ(call("reveal_file", nlohmann::json{{"path", indirect}}).json, nullptr);
    ASSERT_EQ(app_.revealed.size(), 1u);
    EXPECT_EQ(app_.revealed[0], fs::canonical(dir_.path() / "small.bin").string());

    // A missing file fails before the opener is asked, which is why the revealed list stays at one
    // entry.
    EXPECT_EQ(error_of(call("reveal_file", nlohmann::json{{"path", dir_.str("missing.pdf")}})),
              "No such file or directory (os error 2)");
    EXPECT_EQ(app_.revealed.size(), 1u) << "nothing is shown for a missing file";

    // The opener's own error text is returned unchanged as the command's error.
    app_.reveal_error = "no file manager";
    EXPECT_EQ(error_of(call("reveal_file", nlohmann::json{{"path", dir_.str("small.bin")}})), "no file manager");
}

}  // namespace
}  // namespace quenfel::testing
