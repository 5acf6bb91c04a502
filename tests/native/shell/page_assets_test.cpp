/*
 * Checks the page assets built into the program. A small table is built the same way as the real
 * one: each file is Brotli-compressed and placed by a hash layout. Lookups in it are checked by
 * exact key, through the page fallbacks of find_page_asset, and by MIME type taken from the file
 * name. The page built into the program is checked the same way. A separate test builds a layout
 * for 2000 keys and walks every key back to its own slot.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <map>
#include <string>

#include <shell/asset_hash.h>
#include <shell/page_assets.h>
#include <shell/static_asset_table.h>

#include "config/stored_page.h"

namespace {

// A small table built the way the build tool builds the real one.
class SmallTable {
public:
    explicit SmallTable(const std::map<std::string, std::string>& files) {
        for (const auto& [key, content] : files) {
            keys_.push_back(key);
            // The buffer is Brotli's bound on the compressed size plus 16 spare bytes.
            // BrotliEncoderCompress lowers size to the number of bytes it wrote, and the string is
            // then cut to that length.
            std::string packed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            std::size_t size = packed.size();
            EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                              reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(packed.data())));
            packed.resize(size);
            blobs_.push_back(std::move(packed));
            sizes_.push_back(content.size());
        }
        // The entries are made only once every blob is in place. A later push_back can move the
        // strings, and short ones keep their bytes inside the string object, so a pointer taken
        // earlier could point at memory the vector has moved away from.
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            entries_.push_back({keys_[i], reinterpret_cast<const std::uint8_t*>(blobs_[i].data()),
                                blobs_[i].size(), sizes_[i]});
        }
        layout_ = *shell::asset_hash::build_layout(keys_);
        table_ = std::make_unique<shell::StaticAssetTable>(entries_, layout_.seed, layout_.displacements,
                                                           layout_.slots);
    }
    const shell::AssetTable& table() const { return *table_; }

private:
    std::vector<std::string> keys_;
    std::vector<std::string> blobs_;
    std::vector<std::size_t> sizes_;
    std::vector<shell::AssetEntry> entries_;
    shell::asset_hash::Layout layout_;
    // table_ is declared last, so it is destroyed before the keys, blobs, entries and layout it
    // was built from.
    std::unique_ptr<shell::StaticAssetTable> table_;
};

// Copies decompressed bytes into a string so they can be compared with the file contents.
std::string text(const shell::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The empty CSS file and the eight-byte string with NULs check that empty and binary contents
// survive compression. The explicit length keeps the NULs, where the C string constructor would
// stop at the first one.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<p>home</p>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/app.js", "export default 1"},
    {"/assets/empty.css", ""},
    {"/pdfjs/wasm/openjpeg.wasm", std::string("\0asm\1\0\0\0", 8)},
};

TEST(StaticAssetTable, FindsExactKeysOnly) {
    const SmallTable small(kFiles);
    for (const auto& [key, content] : kFiles) {
        const auto got = small.table().get(key);
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(text(*got), content) << key;
    }
    // Lookups are exact. A change of case, a missing leading slash, a trailing slash, a shorter
    // extension and the empty key all miss.
    for (const char* missing : {"/INDEX.HTML", "/Index.html", "index.html", "/index.htm", "", "/assets/app.js/",
                                "/assets/", "/nope"}) {
        EXPECT_FALSE(small.table().get(missing)) << missing;
    }
}

TEST(FindPageAsset, AppliesTheFallbacksInOrder) {
    const SmallTable small(kFiles);
    struct Case {
        const char* request;
        const char* served_key;
        const char* mime;
    };
    // The fallbacks read off these cases: "" and "/" serve /index.html, "/about" and "/about/"
    // gain ".html", and "/docs" and "/docs/" gain "/index.html". Any other miss, including a case
    // mismatch such as /ASSETS/app.js, falls back to /index.html as HTML.
    const Case cases[] = {
        {"/index.html", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/about", "/about.html", "text/html"},
        {"/about/", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/empty.css", "/assets/empty.css", "text/css"},
        {"/pdfjs/wasm/openjpeg.wasm", "/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
        {"/pdfjs/cmaps/Missing.bcmap", "/index.html", "text/html"},
        {"/ASSETS/app.js", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        const auto served = shell::find_page_asset(small.table(), c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->key, c.served_key) << c.request;
        EXPECT_EQ(served->mime_type, c.mime) << c.request;
        // The bytes are compared with those of the key actually served, so a fallback must return
        // the index page's text.
        EXPECT_EQ(text(served->bytes), kFiles.at(c.served_key)) << c.request;
    }
}

TEST(FindPageAsset, AnswersNothingWithoutAnIndexPage) {
    // With no /index.html there is nothing to fall back to, so a missing path gets no answer while
    // an existing one is still served.
    const SmallTable small(std::map<std::string, std::string>{{"/a.js", "1"}});
    EXPECT_FALSE(shell::find_page_asset(small.table(), "/b.js"));
    EXPECT_TRUE(shell::find_page_asset(small.table(), "/a.js"));
}

TEST(MimeTypeFor, MapsExtensionsOfTheFileName) {
    // The extension is taken from the last path segment and matched in lower case only. .mjs
    // counts as JavaScript. Unknown or upper-case extensions, a dot in a folder name and a name
    // that is only ".js" all give application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-DcJkXkbo.js", "text/javascript"},
        {"/assets/pdf.worker.mjs", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/assets/cursor.svg", "image/svg+xml"},
        {"/pdfjs/wasm/qcms_bg.wasm", "application/wasm"},
        {"/pdfjs/cmaps/78-H.bcmap", "application/octet-stream"},
        {"/pdfjs/standard_fonts/FoxitFixed.pfb", "application/octet-stream"},
        {"/pdfjs/cmaps/LICENSE", "application/octet-stream"},
        {"/assets/INDEX.JS", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/.js", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(shell::mime_type_for(path), mime) << path;
}

TEST(StoredPage, HoldsTheBuiltPage) {
    // Runs against the page built into the program. The index must hold the app's mount element,
    // and every entry, fully decompressed, must match the original_size recorded for it.
    const auto& assets = quenfel::stored_page_assets();
    ASSERT_FALSE(assets.entries().empty());
    const auto index = assets.get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(text(*index).find("<div id=\"app\">"), std::string::npos);
    // Every entry decompresses to exactly its recorded size.
    for (const auto& entry : assets.entries()) {
        const auto bytes = assets.get(entry.key);
        ASSERT_TRUE(bytes) << entry.key;
        EXPECT_EQ(bytes->size(), entry.original_size) << entry.key;
    }
    const auto fallback = shell::find_page_asset(assets, "/pdfjs/cmaps/NoSuchMap.bcmap");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->key, "/index.html");
}

TEST(AssetHash, BuildsALayoutForManyKeys) {
    std::vector<std::string> keys;
    // The 2000 keys share a long prefix and differ only in a number.
    for (int i = 0; i < 2000; ++i) keys.push_back("/pdfjs/cmaps/file-" + std::to_string(i) + ".bcmap");
    const auto layout = shell::asset_hash::build_layout(keys);
    ASSERT_TRUE(layout);
    std::vector<bool> seen(keys.size(), false);
    // The lookup path is: hash the key with the layout's seed, take the displacement of its
    // bucket, then turn hash and displacement into a slot. That slot must hold the key's own
    // index, so no two keys share a slot.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto h = shell::asset_hash::hash_key(keys[i], layout->seed);
        const auto d = layout->displacements[shell::asset_hash::bucket_of(h, layout->displacements.size())];
        const auto slot = shell::asset_hash::slot_of(h, d, layout->slots.size());
        ASSERT_EQ(layout->slots[slot], i);
    }
}

}  // namespace
