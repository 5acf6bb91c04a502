/*
 * Looks up the stored page's assets by name in a hash table built ahead of time: the key's hash
 * picks a displacement, the hash and that displacement pick a slot, and the slot holds an index
 * into the entries. A hit is returned decompressed with Brotli to its recorded size.
 */
#include <shell/static_asset_table.h>

#include <brotli/decode.h>

#include <shell/asset_hash.h>

namespace shell {

StaticAssetTable::StaticAssetTable(std::span<const AssetEntry> entries, std::uint64_t seed,
                                   std::span<const std::uint32_t> displacements,
                                   std::span<const std::uint32_t> slots)
    : entries_(entries.begin(), entries.end()),
      seed_(seed),
      displacements_(displacements),
      slots_(slots) {}

std::optional<Bytes> StaticAssetTable::get(std::string_view key) const {
    // An empty table answers nothing before any index is taken from an empty sequence.
    if (entries_.empty() || displacements_.empty() || slots_.empty()) return std::nullopt;
    const std::uint64_t hash = asset_hash::hash_key(key, seed_);
    const std::uint32_t displacement =
        displacements_[asset_hash::bucket_of(hash, displacements_.size())];
    const std::uint32_t index = slots_[asset_hash::slot_of(hash, displacement, slots_.size())];
    if (index == asset_hash::kEmptySlot || index >= entries_.size()) return std::nullopt;
    const AssetEntry& entry = entries_[index];
    // A key that is not in the table still hashes to some slot, so only a matching stored key
    // counts as a hit.
    if (entry.key != key) return std::nullopt;
    return brotli_decompress(entry.data, entry.size, entry.original_size);
}

std::optional<Bytes> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                       std::size_t original_size) {
    Bytes out(original_size);
    // decoded goes in as the room in the buffer and comes back as the bytes written.
    std::uint8_t unused = 0;  // the decoder wants a buffer even for an empty file
    std::size_t decoded = original_size;
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(size, data, &decoded, out.empty() ? &unused : out.data());
    // Output of any other length than recorded is refused, so callers get exactly original_size
    // bytes or nothing.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != original_size) return std::nullopt;
    return out;
}

}  // namespace shell
