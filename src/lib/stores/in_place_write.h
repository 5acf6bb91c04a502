// Writing over a file whose folder takes no new files (so the new text
// cannot be put beside it and renamed over it). The old bytes must survive
// every way such a write can end part-way:
// - a full disk, a quota or any write error: the space for the new text is
//   reserved before any old byte changes, and should a write still fail,
//   the old bytes are put back;
// - a crash or a power cut: the old text is first copied, synced, into the
//   program's store, and the copy is removed only once the new text is on
//   disk. A copy found there later belongs to a write that never finished;
//   the next read of that file keeps it under a lasting name and says where.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stores/kept_aside.h"
#include <base/result.h>

namespace quenfel {

// Where the copy of `target`'s old text lies while it is written in place:
// "<keep_folder>/<XXH3-64 of the target path>.saving".
std::string in_place_copy_path(const std::string& keep_folder, const std::string& target);

// Writes `bytes` over the regular file at `target` (created when missing),
// a link there being refused. `keep_folder` is where the old text is copied
// first; when it is empty no copy is made (a crash may then leave a mix).
// A file with more than one name is never written in place: the other
// names would take the new bytes too. When the copy cannot be made, the
// file is not written. Any failure leaves the file as it was, but for a
// failure to put the old bytes back, whose error says where they are kept.
Status write_in_place(const std::string& target, std::string_view bytes, const std::string& keep_folder);

// What a read of `target` does about a copy left by a write that never
// finished: none there, or one holding exactly the file's bytes (the write
// changed none), is nothing to tell. Any other is moved to the first free
// name of "<hash>.interrupted", "<hash>.interrupted-2", ... in the same
// folder, never over another file, and answered.
std::optional<KeptAside> keep_interrupted_copy(const std::string& keep_folder, const std::string& target);

}  // namespace quenfel
