// How an answer travels to the page over the custom scheme, apart from its
// body: kept free of GTK so the form the page decodes can be tested on its
// own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shell/shell.h>

namespace shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Beside an error's text: its code, when it has one. The page's invoke reads
// it from here (a development page across origins is allowed to).
inline constexpr std::string_view kErrorCodeHeader = "Quenfel-Error-Code";

struct AnswerHead {
    int status = 200;
    std::string content_type;
    Headers headers;  // besides the Content-Type
};

// JSON as 200 application/json, bytes as 200 application/octet-stream, an
// error as 400 text/plain (its text the body) with its code in
// kErrorCodeHeader.
AnswerHead answer_head(const Response& response);

}  // namespace shell
