#include "startup/startup_args.h"

#include <shell/ascii_case.h>
#include <shell/shell.h>

#include <cstdio>

#include "startup/absolute_path.h"
#include "startup/escaped_bytes.h"
#include "startup/file_uri.h"
#include "stores/utf8.h"

namespace quenfel {
namespace {

// The desktop matches PDF names in any letter case ("Scan.PDF").
bool has_pdf_ending(std::string_view arg) {
    return arg.size() >= 4 && shell::equals_ignoring_ascii_case(arg.substr(arg.size() - 4), ".pdf");
}

bool is_link(std::string_view arg) { return arg.starts_with("quenfel://"); }

// The path or link the page opens for an openable argument; nothing when the
// argument names nothing this machine can open.
std::optional<std::string> entry_for(const std::string& arg, std::string_view cwd) {
    if (is_link(arg)) return arg;
    // A file URI names an absolute path of its own, whatever its ending.
    if (is_file_uri(arg)) return local_path_of_file_uri(arg);
    // Made absolute here, against the folder this launch was started in:
    // the page only knows the running instance's folder, and recents,
    // positions and tabs need one name per file.
    return absolute_launch_path(arg, cwd);
}

}  // namespace

bool is_openable_arg(std::string_view arg) { return is_link(arg) || is_file_uri(arg) || has_pdf_ending(arg); }

std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program,
                                       std::string_view cwd) {
    std::vector<std::string> openable;
    for (const auto& arg : argv_without_program) {
        if (!is_openable_arg(arg)) continue;
        std::optional<std::string> entry = entry_for(arg, cwd);
        // The list holds texts: an argument that is not valid UTF-8 cannot be
        // handed to the page; not_utf8_args names it for the user instead.
        if (!entry || !is_valid_utf8(*entry)) continue;
        openable.push_back(std::move(*entry));
    }
    return openable;
}

std::vector<std::string> not_utf8_args(const std::vector<std::string>& argv_without_program, std::string_view cwd) {
    std::vector<std::string> refused;
    for (const auto& arg : argv_without_program) {
        if (!is_openable_arg(arg)) continue;
        std::optional<std::string> entry = entry_for(arg, cwd);
        if (entry && !is_valid_utf8(*entry)) refused.push_back(escaped_bytes(*entry));
    }
    return refused;
}

StartupArgs collect_startup_args(int argc, char** argv, std::string_view cwd) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return StartupArgs{openable_args(args, cwd), not_utf8_args(args, cwd)};
}

void report_not_utf8_args(const std::vector<std::string>& not_utf8) {
    for (const std::string& name : not_utf8) {
        std::fprintf(stderr, "quenfel: cannot open %s: its name is not valid UTF-8\n", name.c_str());
    }
}

}  // namespace quenfel
