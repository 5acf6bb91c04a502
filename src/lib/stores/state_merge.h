// Two instances of the program may share one state file (another display,
// another bus, a launch without a session bus): each save merges what this
// instance changed into the file as it is now, so neither undoes the other.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quenfel {

// At most this many recent files are written, as the page keeps.
inline constexpr std::size_t kMergedRecentsLimit = 20;

// `ours`: the state this instance's page sends now. `base`: the state it
// started this change from (what it last saved, or what it loaded); it tells
// what this instance changed from what it merely still holds. `theirs`: the
// state file as it is now, with whatever other instances wrote. Per member:
// - positions: every key of either side; where both have one, the side
//   that changed it since `base` wins, whatever the recordings' times (a
//   clock set back must not keep an older place); only where both changed
//   it does the later recording (`at`) win, ours on a tie or when neither
//   has a time. A key this instance dropped since `base` stays dropped
//   unless another instance recorded it anew.
// - hashes: as positions, a hash both sides changed decided by the time of
//   the path's position.
// - recents: the files this instance opened since `base`, in its order, then
//   the file's list, then ours' remaining entries; no path twice, at most
//   kMergedRecentsLimit.
// - settings and noteDrafts, key by key: ours where this instance changed
//   the key, otherwise the file's; noteDrafts is written only while it holds
//   a draft.
// - any other member: ours where this instance changed it, otherwise the
//   file's as it stands (members of a newer version come back unchanged).
// A side whose member has another type than the program uses counts as
// having none of it. When `ours` is no object it is written as it is.
nlohmann::json merge_states(const nlohmann::json& ours, const nlohmann::json& base, const nlohmann::json& theirs);

// Why the state's known members of the wrong type (recents not a list, ...)
// cannot be used, "" when all fit: `"recents" is not a list; ...`.
std::string misfit_members(const nlohmann::json& state);

}  // namespace quenfel
