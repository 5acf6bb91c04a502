// An advisory lock on a folder, held by one process at a time, so that two
// instances' read-merge-write of a file in it never interleave. The folder
// itself is locked: no lock file is left in the user's folder, and a folder
// that takes no new files can still be locked.
#pragma once

#include <chrono>
#include <string>

#include "stores/file_descriptor.h"

namespace quenfel {

class FolderLock {
public:
    // How long a holder is waited for by default.
    static constexpr std::chrono::milliseconds kPatience{2000};

    // Waits at most `patience` for another holder: a program stopped while
    // holding the lock must not stop this one from saving. Without a lock
    // (the folder cannot be opened, or its file system locks nothing) the
    // work goes on unlocked, as it did before there was a lock.
    explicit FolderLock(const std::string& folder, std::chrono::milliseconds patience = kPatience);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return held_; }

private:
    FileDescriptor fd_;
    bool held_ = false;
};

}  // namespace quenfel
