// Which file each path named when the page opened it (its device and
// inode), so that notes are written beside that file only while its folder
// still holds it: a folder renamed away and replaced by a link to another
// one between the open and a highlight must not receive the notes file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "stores/open_folder.h"

namespace quenfel {

class OpenedFiles {
public:
    // A later open of the same path (the file replaced by a new version)
    // takes the place of the earlier one.
    void remember(const std::string& path, const FileIdentity& identity);
    std::optional<FileIdentity> find(const std::string& path) const;

private:
    // Far more than the tabs a reader holds: past it the record starts over
    // rather than grow without end.
    static constexpr std::size_t kMaxPaths = 4096;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, FileIdentity> opened_;
};

}  // namespace quenfel
