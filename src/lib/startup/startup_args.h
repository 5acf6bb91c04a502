// The documents and links named on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenfel {

// The openable arguments of this launch, in the order given, paths made
// absolute. Read-only once made; answered by startup_files.
struct StartupArgs {
    std::vector<std::string> args;
    // The openable arguments left out because their path is not UTF-8, as
    // escaped_bytes shows them: reported, never dropped without a word.
    std::vector<std::string> not_utf8;
    // The arguments left out because they name no file on this machine
    // ("https://…/paper.pdf", "file://server/x.pdf"), escaped the same way.
    std::vector<std::string> not_local;
};

// Tells the page which arguments were left out (a JSON array of texts).
inline constexpr std::string_view kNamesNotUtf8Event = "quenfel://names-not-utf8";
inline constexpr std::string_view kNotLocalEvent = "quenfel://names-not-local";

// Ends with ".pdf" in any letter case, begins with "quenfel://" (byte for
// byte), or is a "file:" URI.
bool is_openable_arg(std::string_view arg);

// argv[0] is skipped; every later openable argument is kept: a link as it
// stands, a file URI as its local path, any other path made absolute against
// cwd (the launch's working directory); dropped when the result is not valid
// UTF-8. An argument written as a URI of another scheme, or a file URI that
// names no local file, is not opened but named in not_local.
StartupArgs collect_startup_args(int argc, char** argv, std::string_view cwd);

std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program,
                                       std::string_view cwd);
// The openable arguments whose path is not valid UTF-8, escaped for showing.
std::vector<std::string> not_utf8_args(const std::vector<std::string>& argv_without_program, std::string_view cwd);
// The arguments that name no local file, escaped for showing.
std::vector<std::string> not_local_args(const std::vector<std::string>& argv_without_program, std::string_view cwd);

// One line on standard error for each argument left out.
void report_left_out_args(const StartupArgs& startup);

}  // namespace quenfel
