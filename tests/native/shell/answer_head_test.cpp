#include <gtest/gtest.h>

#include <shell/answer_head.h>

namespace {

using shell::answer_head;
using shell::Response;

// The page's invoke tells the answers apart by status and type, and takes a
// failure's code from its header.
TEST(AnswerHead, EachAnswerTravelsInItsForm) {
    struct Case {
        const char* what;
        Response response;
        int status;
        std::string content_type;
        shell::Headers headers;
    };
    const Case cases[] = {
        {"JSON", Response::of_json({{"a", 1}}), 200, "application/json", {}},
        {"null", Response::of_null(), 200, "application/json", {}},
        {"a record", Response::of_ordered_json({{"path", "/a"}}), 200, "application/json", {}},
        {"bytes", Response::of_bytes({1, 2}), 200, "application/octet-stream", {}},
        {"a coded failure", Response::of_error("文件已在磁盘上更改", "file-changed"), 400, "text/plain; charset=utf-8",
         {{"Quenfel-Error-Code", "file-changed"}}},
        {"a failure without a code", Response::of_error("Command x not found"), 400, "text/plain; charset=utf-8", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const shell::AnswerHead head = answer_head(c.response);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.content_type, c.content_type);
        EXPECT_EQ(head.headers, c.headers);
    }
}

}  // namespace
