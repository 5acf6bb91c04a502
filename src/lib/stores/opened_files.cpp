/*
 * Records, under one mutex, each path's identity at opening and looks it up.
 */
#include "stores/opened_files.h"

namespace quenfel {

void OpenedFiles::remember(const std::string& path, const FileIdentity& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A path already held is overwritten without growing the map, so only a new path clears it.
    if (opened_.size() >= kMaxPaths && !opened_.contains(path)) opened_.clear();
    opened_[path] = identity;
}

std::optional<FileIdentity> OpenedFiles::find(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = opened_.find(path);
    if (it == opened_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quenfel
