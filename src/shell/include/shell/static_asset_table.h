// The compiled-in page table: entries plus the perfect-hash layout found at
// build time (see asset_hash.h). Generated sources construct one of these.
#pragma once

#include <cstdint>
#include <span>

#include <shell/shell.h>

namespace shell {

class StaticAssetTable final : public AssetTable {
public:
    StaticAssetTable(std::span<const AssetEntry> entries, std::uint64_t seed,
                     std::span<const std::uint32_t> displacements,
                     std::span<const std::uint32_t> slots);

    std::optional<Bytes> get(std::string_view key) const override;
    const std::vector<AssetEntry>& entries() const override { return entries_; }

private:
    std::vector<AssetEntry> entries_;
    std::uint64_t seed_;
    std::span<const std::uint32_t> displacements_;
    std::span<const std::uint32_t> slots_;
};

// Decompresses one stored value; nothing when the bytes are not a complete
// Brotli stream of the recorded size (a broken build).
std::optional<Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                       std::size_t original_size);

}  // namespace shell
