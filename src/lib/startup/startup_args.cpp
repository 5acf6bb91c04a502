#include "startup/startup_args.h"

#include <base/ascii_case.h>
#include <shell/shell.h>

#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "startup/absolute_path.h"
#include "startup/escaped_bytes.h"
#include "startup/file_uri.h"
#include "startup/link_file.h"
#include "startup/uri_scheme.h"
#include "stores/utf8.h"

namespace quenfel {
namespace {

// The desktop matches PDF names in any letter case ("Scan.PDF").
bool has_pdf_ending(std::string_view arg) {
    return arg.size() >= 4 && quenfel::equals_ignoring_ascii_case(arg.substr(arg.size() - 4), ".pdf");
}

bool is_link(std::string_view arg) { return arg.starts_with("quenfel://"); }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// What one argument asks for.
struct ArgEntry {
    enum class Kind { ignored, open, not_local };
    Kind kind = Kind::ignored;
    // The path or link the page opens, or the argument as given when it
    // names no local file.
    std::string text;
};

ArgEntry entry_for(const std::string& arg, std::string_view cwd) {
    using Kind = ArgEntry::Kind;
    // A link's relative file means one in this launch's folder too.
    if (is_link(arg)) return {Kind::open, link_with_launch_folder(arg, cwd)};
    // A file URI names an absolute path of its own, whatever its ending;
    // one on another host, or with no absolute path, names nothing here.
    if (is_file_uri(arg)) {
        std::optional<std::string> path = local_path_of_file_uri(arg);
        if (!path) return {Kind::not_local, arg};
        return {Kind::open, std::move(*path)};
    }
    // Made absolute here, against the folder this launch was started in:
    // the page only knows the running instance's folder, and recents,
    // positions and tabs need one name per file.
    std::string path = absolute_launch_path(arg, cwd);
    // "https://host/paper.pdf" joined to the folder would fail with a
    // strange path. A file that is really named like that still opens; a
    // mistyped link of the reader's own scheme stays as unopenable as ever.
    if (std::optional<std::string_view> scheme = uri_scheme_of(arg);
        scheme && !quenfel::equals_ignoring_ascii_case(*scheme, "quenfel") && !exists(path)) {
        return {Kind::not_local, arg};
    }
    if (has_pdf_ending(arg)) return {Kind::open, std::move(path)};
    return {};
}

template <typename Keep>
std::vector<std::string> entries_where(const std::vector<std::string>& argv_without_program, std::string_view cwd,
                                       Keep keep) {
    std::vector<std::string> kept;
    for (const auto& arg : argv_without_program) {
        ArgEntry entry = entry_for(arg, cwd);
        if (std::optional<std::string> text = keep(entry)) kept.push_back(std::move(*text));
    }
    return kept;
}

}  // namespace

bool is_openable_arg(std::string_view arg) { return is_link(arg) || is_file_uri(arg) || has_pdf_ending(arg); }

std::vector<std::string> openable_args(const std::vector<std::string>& argv_without_program,
                                       std::string_view cwd) {
    // The list holds texts: an argument that is not valid UTF-8 cannot be
    // handed to the page; not_utf8_args names it for the user instead.
    return entries_where(argv_without_program, cwd, [](ArgEntry& entry) -> std::optional<std::string> {
        if (entry.kind != ArgEntry::Kind::open || !is_valid_utf8(entry.text)) return std::nullopt;
        return std::move(entry.text);
    });
}

std::vector<std::string> not_utf8_args(const std::vector<std::string>& argv_without_program, std::string_view cwd) {
    return entries_where(argv_without_program, cwd, [](const ArgEntry& entry) -> std::optional<std::string> {
        if (entry.kind != ArgEntry::Kind::open || is_valid_utf8(entry.text)) return std::nullopt;
        return escaped_bytes(entry.text);
    });
}

std::vector<std::string> not_local_args(const std::vector<std::string>& argv_without_program, std::string_view cwd) {
    return entries_where(argv_without_program, cwd, [](const ArgEntry& entry) -> std::optional<std::string> {
        if (entry.kind != ArgEntry::Kind::not_local) return std::nullopt;
        return escaped_bytes(entry.text);
    });
}

StartupArgs collect_startup_args(int argc, char** argv, std::string_view cwd) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return StartupArgs{openable_args(args, cwd), not_utf8_args(args, cwd), not_local_args(args, cwd)};
}

void report_left_out_args(const StartupArgs& startup) {
    for (const std::string& name : startup.not_utf8) {
        std::fprintf(stderr, "quenfel: cannot open %s: its name is not valid UTF-8\n", name.c_str());
    }
    for (const std::string& name : startup.not_local) {
        std::fprintf(stderr, "quenfel: cannot open %s: it is not a file on this computer\n", name.c_str());
    }
}

}  // namespace quenfel
