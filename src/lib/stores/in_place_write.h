// Writing over a file whose folder takes no new files (so the new text
// cannot be put beside it and renamed over it). The file must be found whole
// however such a write ends part-way:
// - a full disk, a quota or any write error: the space for the new bytes is
//   reserved before any old byte changes, and should a write still fail,
//   the old bytes are put back;
// - a crash or a power cut: the new bytes are first kept, synced, in the
//   program's store, with the file's path and identity, and removed only
//   once the file holds them on disk. Such a record found later belongs to
//   a write that never finished: the write is finished from it (at start,
//   and before the file is next read), so the file holds the old bytes or
//   the new, never a mix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stores/kept_aside.h"
#include <base/result.h>

#include "stores/open_folder.h"

namespace quenfel {

// Where writes in place keep what a crash would need: the store
// "annotations" in the application data directory.
std::string unfinished_writes_folder(const std::string& app_data_dir);

// Where the record of an unfinished write of `target` lies:
// "<keep_folder>/<XXH3-64 of the target path>.unfinished".
std::string unfinished_write_path(const std::string& keep_folder, const std::string& target);

// Writes `bytes` over the regular file `name` in the folder (created when
// missing), a link there being refused. `keep_folder` is where the new
// bytes are kept first; when it is empty nothing is kept (a crash may then
// leave a mix). A file with more than one name is never written in place:
// the other names would take the new bytes too. When the bytes cannot be
// kept, the file is not written. Any failure leaves the file as it was, but
// for a failure to put the old bytes back, whose error says that the write
// is finished at the next start.
Status write_in_place_at(const OpenFolder& folder, const std::string& name, std::string_view bytes,
                         const std::string& keep_folder);

// Finishes a write of `target` that a crash interrupted, from its record in
// `keep_folder`: the file is given the kept bytes and the record goes. A
// record whose file is no longer there, or is another file now, is kept
// under the first free name of "<hash>.interrupted", ... and answered.
std::optional<KeptAside> finish_unfinished_write(const std::string& keep_folder, const std::string& target);

// finish_unfinished_write for every record in `keep_folder`; answers what
// had to be kept aside.
std::vector<KeptAside> finish_unfinished_writes(const std::string& keep_folder);

// Where an earlier version kept the old text of a file while writing it in
// place: "<keep_folder>/<hash>.saving".
std::string in_place_copy_path(const std::string& keep_folder, const std::string& target);

// What a read of `target` does about such an old text: none there, or one
// holding exactly the file's bytes (the write changed none), is nothing to
// tell. Any other is moved to the first free name of "<hash>.interrupted",
// "<hash>.interrupted-2", ... in the same folder, never over another file,
// and answered.
std::optional<KeptAside> keep_interrupted_copy(const std::string& keep_folder, const std::string& target);

}  // namespace quenfel
