#include "stores/sidecar_entry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "stores/file_io.h"
#include "stores/path_names.h"

namespace quenfel {
namespace {

bool has_notes_name(const std::string& path) {
    constexpr std::string_view kNotesSuffix = ".md";
    const std::string_view name = path_file_name(path).value_or("");
    return name.size() > kNotesSuffix.size() && name.substr(name.size() - kNotesSuffix.size()) == kNotesSuffix;
}

}  // namespace

std::string not_notes_file_text(const std::string& path) { return path + " is not a regular .md file"; }

SidecarEntry examine_sidecar_entry(const std::string& path) {
    using Kind = SidecarEntry::Kind;
    struct stat own {};
    // Not reachable (a missing folder, a file where a folder should be):
    // nothing can be read there, and a write fails on its own.
    if (::lstat(path.c_str(), &own) != 0) return {Kind::none, path, {}};

    // A link refused under the sticky-folder rule is not followed either.
    Result<std::string> followed = final_link_target(path);
    if (!followed) return {Kind::unusable, path, {}};
    const std::string& target = followed.value();
    if (!has_notes_name(target)) return {Kind::unusable, target, {}};

    struct stat final_entry {};
    // A dangling link is not followed, whatever its target's name: the
    // write would create a file in a place of the archive's choosing (a
    // folder the shell sources at start-up). A link loop or a target in an
    // unreachable folder is left alone too.
    if (::lstat(target.c_str(), &final_entry) != 0) return {Kind::unusable, target, {}};
    if (!S_ISREG(final_entry.st_mode)) return {Kind::unusable, target, {}};
    return {Kind::notes_file, target, identity_of(final_entry)};
}

std::string notes_location(const std::string& name, const SidecarEntry& entry) {
    if (entry.kind != SidecarEntry::Kind::notes_file || entry.target == name) return name;
    auto real = [](const std::string& path) -> std::optional<std::string> {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return std::nullopt;
        return std::string(resolved.get());
    };
    const std::optional<std::string> folder = real(parent_folder(name));
    const std::optional<std::string> target = real(entry.target);
    if (!target) return entry.target;
    return folder && parent_folder(*target) == *folder ? name : *target;
}

}  // namespace quenfel
