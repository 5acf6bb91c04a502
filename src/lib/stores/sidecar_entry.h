// What stands at a sidecar's name. A sidecar is a notes file: a regular
// file whose name ends in ".md", reached directly or through symbolic links
// at its own name (a user who keeps notes in another folder links them in).
// A folder unpacked from an archive can hold anything under that name: a
// link to a shell start-up file, to a folder or a device, a named pipe, a
// link to a file that does not exist yet.
// Such an entry is not used at all: nothing is read from it and nothing is
// written to it or through it.
#pragma once

#include <string>

#include "stores/open_folder.h"

namespace quenfel {

struct SidecarEntry {
    enum class Kind {
        none,        // nothing there yet, not even a link: a write creates `target`
        notes_file,  // a regular ".md" file at `target`
        unusable,    // anything else
    };
    Kind kind = Kind::none;
    // The final target of the links at the name, or the name itself.
    std::string target;
    // Which file a notes file is, so that a write that reaches its folder
    // again can tell it still finds the same one there.
    FileIdentity identity;
};

SidecarEntry examine_sidecar_entry(const std::string& path);

// Where the notes at `name` are, as the user is told: `name` itself, or the
// file its links lead to when that lies in another folder, so that the
// user sees where the text goes.
std::string notes_location(const std::string& name, const SidecarEntry& entry);

// "{path} is not a regular .md file".
std::string not_notes_file_text(const std::string& path);

}  // namespace quenfel
