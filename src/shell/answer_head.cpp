/*
 * Turns a command response into the HTTP status, content type and extra headers of its answer.
 */
#include <shell/answer_head.h>

namespace shell {

AnswerHead answer_head(const Response& response) {
    switch (response.kind) {
        case Response::Kind::Json:
        case Response::Kind::JsonText: return {200, "application/json", {}};
        case Response::Kind::Bytes: return {200, "application/octet-stream", {}};
        case Response::Kind::Error: break;
    }
    // Error responses answer 400 with plain text, with the error code in its own header only when
    // one is set.
    AnswerHead head{400, "text/plain; charset=utf-8", {}};
    if (!response.error_code.empty()) head.headers.emplace_back(std::string(kErrorCodeHeader), response.error_code);
    return head;
}

}  // namespace shell
