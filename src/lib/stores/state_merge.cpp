#include "stores/state_merge.h"

#include <array>
#include <limits>

namespace quenfel {
namespace {

using nlohmann::json;

enum class Kind { object, list };

struct KnownMember {
    const char* name;
    Kind kind;
};

constexpr std::array<KnownMember, 5> kKnownMembers{{
    {"settings", Kind::object},
    {"recents", Kind::list},
    {"positions", Kind::object},
    {"hashes", Kind::object},
    {"noteDrafts", Kind::object},
}};

const KnownMember* known_member(const std::string& name) {
    for (const KnownMember& member : kKnownMembers) {
        if (name == member.name) return &member;
    }
    return nullptr;
}

bool fits(const json& value, Kind kind) { return kind == Kind::object ? value.is_object() : value.is_array(); }

const json* entry(const json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member of the kind the program uses, or nothing.
const json* typed(const json& state, const KnownMember& member) {
    const json* value = entry(state, member.name);
    return value && fits(*value, member.kind) ? value : nullptr;
}

json empty_of(Kind kind) { return kind == Kind::object ? json::object() : json::array(); }

// Both absent counts as the same.
bool same(const json* a, const json* b) { return a && b ? *a == *b : a == b; }

// A position without a time is older than any with one.
double recorded_at(const json* position) {
    constexpr double kNever = -std::numeric_limits<double>::infinity();
    const json* at = position ? entry(*position, "at") : nullptr;
    return at && at->is_number() ? at->get<double>() : kNever;
}

// Keys only the file has: kept, unless this instance dropped the key since
// base and nobody wrote it anew.
void add_theirs_only(json& merged, const json& ours, const json& base, const json& theirs) {
    for (const auto& [key, value] : theirs.items()) {
        if (ours.contains(key)) continue;
        if (same(entry(base, key), &value)) continue;
        merged[key] = value;
    }
}

// Which side changed a key since base decides; a clock set back or run
// ahead must not keep a place this instance moved on from, so a recording's
// time only settles a key that both sides changed.
enum class Changed { ours, theirs, both };

Changed who_changed(const json* before, const json& ours, const json& theirs) {
    const bool ours_changed = !same(before, &ours);
    const bool theirs_changed = !same(before, &theirs);
    if (ours_changed == theirs_changed) return Changed::both;
    return ours_changed ? Changed::ours : Changed::theirs;
}

json merge_positions(const json& ours, const json& base, const json& theirs) {
    json merged = json::object();
    for (const auto& [key, value] : ours.items()) {
        const json* other = entry(theirs, key);
        if (!other) {
            merged[key] = value;
            continue;
        }
        switch (who_changed(entry(base, key), value, *other)) {
            case Changed::ours: merged[key] = value; break;
            case Changed::theirs: merged[key] = *other; break;
            case Changed::both: merged[key] = recorded_at(other) > recorded_at(&value) ? *other : value; break;
        }
    }
    add_theirs_only(merged, ours, base, theirs);
    return merged;
}

// A hash has no time of its own: one side's change wins over no change, and
// where both changed it the path's later position tells which is newer.
json merge_hashes(const json& ours, const json& base, const json& theirs, const json& our_positions,
                  const json& their_positions) {
    json merged = json::object();
    for (const auto& [key, value] : ours.items()) {
        const json* other = entry(theirs, key);
        if (!other || *other == value) {
            merged[key] = value;
            continue;
        }
        switch (who_changed(entry(base, key), value, *other)) {
            case Changed::ours: merged[key] = value; break;
            case Changed::theirs: merged[key] = *other; break;
            case Changed::both: {
                const bool theirs_newer =
                    recorded_at(entry(their_positions, key)) > recorded_at(entry(our_positions, key));
                merged[key] = theirs_newer ? *other : value;
                break;
            }
        }
    }
    add_theirs_only(merged, ours, base, theirs);
    return merged;
}

// How many of ours' first entries this instance opened since base: the
// shortest start of the list after which it is base with entries left out
// (opening a file puts it first; the limit cuts the last ones).
std::size_t opened_since(const json& ours, const json& base) {
    std::size_t opened = ours.size();
    std::size_t limit = base.size();
    while (opened > 0) {
        std::size_t at = limit;
        bool found = false;
        while (at > 0) {
            --at;
            if (base[at] == ours[opened - 1]) {
                found = true;
                break;
            }
        }
        if (!found) break;
        limit = at;
        --opened;
    }
    return opened;
}

json merge_recents(const json& ours, const json& base, const json& theirs) {
    const std::size_t opened = opened_since(ours, base);
    json merged = json::array();
    auto add = [&](const json& path) {
        if (merged.size() >= kMergedRecentsLimit) return;
        for (const json& present : merged) {
            if (present == path) return;
        }
        merged.push_back(path);
    };
    for (std::size_t i = 0; i < opened; ++i) add(ours[i]);
    for (const json& path : theirs) add(path);
    for (std::size_t i = opened; i < ours.size(); ++i) add(ours[i]);
    return merged;
}

// Key by key: ours where this instance changed it (or the file lacks it),
// the file's otherwise; a key this instance removed goes unless the file's
// value changed meanwhile.
json merge_keyed(const json& ours, const json& base, const json& theirs) {
    json merged = json::object();
    for (const auto& [key, value] : ours.items()) {
        const json* other = entry(theirs, key);
        merged[key] = !other || !same(entry(base, key), &value) ? value : *other;
    }
    add_theirs_only(merged, ours, base, theirs);
    return merged;
}

// settings and noteDrafts go key by key; hashes need the positions too.
json merge_member(const std::string& name, const json& ours, const json& base, const json& theirs) {
    if (name == "positions") return merge_positions(ours, base, theirs);
    if (name == "recents") return merge_recents(ours, base, theirs);
    return merge_keyed(ours, base, theirs);
}

}  // namespace

std::string misfit_members(const json& state) {
    std::string reasons;
    for (const KnownMember& member : kKnownMembers) {
        const json* value = entry(state, member.name);
        // null holds nothing that could be lost.
        if (!value || value->is_null() || fits(*value, member.kind)) continue;
        if (!reasons.empty()) reasons += "; ";
        reasons += std::string("\"") + member.name + "\" is not " + (member.kind == Kind::object ? "an object" : "a list");
    }
    return reasons;
}

json merge_states(const json& ours, const json& base, const json& theirs) {
    if (!ours.is_object()) return ours;
    // Nothing to add: the file already holds exactly this state.
    if (theirs == ours) return ours;
    const json no_state = json::object();
    const json& file = theirs.is_object() ? theirs : no_state;
    const json& before = base.is_object() ? base : no_state;

    json merged = json::object();
    for (const KnownMember& member : kKnownMembers) {
        const std::string name = member.name;
        const json* sent = entry(ours, name);
        const json* our_value = typed(ours, member);
        json none = empty_of(member.kind);
        if (!our_value) {
            if (sent) {
                // What the page sent, whatever it is, is what it means.
                merged[name] = *sent;
                continue;
            }
            // The page sends its note drafts only while it holds one.
            if (name != "noteDrafts") {
                if (const json* kept = entry(file, name)) merged[name] = *kept;
                continue;
            }
            our_value = &none;
        }
        const json* base_value = typed(before, member);
        const json* their_value = typed(file, member);
        const json empty = empty_of(member.kind);
        const json& b = base_value ? *base_value : empty;
        const json& t = their_value ? *their_value : empty;
        json value;
        if (name == "hashes") {
            const KnownMember positions{"positions", Kind::object};
            const json* our_positions = typed(ours, positions);
            const json* their_positions = typed(file, positions);
            value = merge_hashes(*our_value, b, t, our_positions ? *our_positions : empty,
                                 their_positions ? *their_positions : empty);
        } else {
            value = merge_member(name, *our_value, b, t);
        }
        if (name == "noteDrafts" && value.empty() && !sent) continue;
        merged[name] = std::move(value);
    }

    // Members the program does not know: the page sends none of them, so the
    // file's stand unless the page sent and changed one.
    for (const auto& [key, value] : ours.items()) {
        if (known_member(key)) continue;
        const json* other = entry(file, key);
        merged[key] = !other || !same(entry(before, key), &value) ? value : *other;
    }
    for (const auto& [key, value] : file.items()) {
        if (known_member(key) || ours.contains(key)) continue;
        merged[key] = value;
    }
    return merged;
}

}  // namespace quenfel
