// The perfect hash behind the stored page table.
//
// A key is hashed once (XXH3-64 with a seed found at build time); the high
// bits pick a bucket, and the bucket's displacement turns the same hash into
// a slot that holds at most one entry. A lookup therefore costs one hash and
// at most one key comparison, whatever the path.
//
// The build-time tool searches the seed and the displacements; the shell
// only evaluates them. Both use the functions below so they cannot disagree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <xxhash.h>

namespace shell::asset_hash {

inline constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

inline std::uint64_t hash_key(std::string_view key, std::uint64_t seed) {
    return XXH3_64bits_withSeed(key.data(), key.size(), seed);
}

inline std::size_t bucket_of(std::uint64_t hash, std::size_t bucket_count) {
    return static_cast<std::size_t>((hash >> 32) % bucket_count);
}

inline std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::size_t slot_count) {
    const std::uint64_t low = hash & 0xFFFFFFFFu;
    const std::uint64_t step = (hash >> 32) | 1u;
    return static_cast<std::size_t>((low + displacement * step) % slot_count);
}

struct Layout {
    std::uint64_t seed = 0;
    std::vector<std::uint32_t> displacements;  // one per bucket
    std::vector<std::uint32_t> slots;          // entry index or kEmptySlot
};

// Hash-and-displace: buckets with more keys are placed first, each trying
// displacements until all its keys land in free slots. Gives up on a seed
// after a bounded number of displacements and tries the next seed.
inline std::optional<Layout> build_layout(const std::vector<std::string>& keys) {
    const std::size_t n = keys.size();
    const std::size_t slot_count = n == 0 ? 1 : n + n / 4 + 1;
    const std::size_t bucket_count = n / 3 + 1;
    for (std::uint64_t seed = 1; seed < 1000; ++seed) {
        std::vector<std::uint64_t> hashes(n);
        std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = hash_key(keys[i], seed);
            buckets[bucket_of(hashes[i], bucket_count)].push_back(static_cast<std::uint32_t>(i));
        }
        std::vector<std::size_t> order(bucket_count);
        for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return buckets[a].size() > buckets[b].size();
        });

        Layout layout;
        layout.seed = seed;
        layout.displacements.assign(bucket_count, 0);
        layout.slots.assign(slot_count, kEmptySlot);
        bool placed_all = true;
        for (std::size_t b : order) {
            const auto& members = buckets[b];
            if (members.empty()) continue;
            bool placed = false;
            for (std::uint32_t d = 0; d < 100000 && !placed; ++d) {
                std::vector<std::size_t> taken;
                bool fits = true;
                for (std::uint32_t entry : members) {
                    const std::size_t s = slot_of(hashes[entry], d, slot_count);
                    if (layout.slots[s] != kEmptySlot ||
                        std::find(taken.begin(), taken.end(), s) != taken.end()) {
                        fits = false;
                        break;
                    }
                    taken.push_back(s);
                }
                if (!fits) continue;
                for (std::size_t k = 0; k < members.size(); ++k) layout.slots[taken[k]] = members[k];
                layout.displacements[b] = d;
                placed = true;
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all) return layout;
    }
    return std::nullopt;
}

}  // namespace shell::asset_hash
