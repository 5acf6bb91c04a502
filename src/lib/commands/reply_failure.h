// A command's failure as the page receives it: the text, and beside it the
// code to decide by.
#pragma once

#include <string>

#include <shell/shell.h>

#include <base/result.h>

namespace quenfel {

inline void reply_failure(const shell::Reply& reply, const Failure& failure) {
    reply.error(failure.text, std::string(error_code_name(failure.code)));
}

}  // namespace quenfel
