/*
 * Checks three of the sidecar store's functions against fixed expected strings.
 * adjacent_sidecar_path is driven by a table of PDF paths and the sidecar path expected beside
 * each. fallback_file_name must hash the path bytes exactly as given. serialize_sidecar_index must
 * produce the exact index text.
 */
#include <gtest/gtest.h>

#include "stores/sidecar_store.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

TEST(AdjacentSidecarPath, Table) {
    // Only the last extension is replaced, so archive.tar.gz keeps .tar. A name that is only a dot
    // and suffix, like ".pdf", is kept whole. A name with no extension gets the suffix appended.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/u/Books/report.final.pdf", "/Users/u/Books/report.final.annotations.md"},
        {"/x/Notes.PDF", "/x/Notes.annotations.md"},
        {"/x/.pdf", "/x/.pdf.annotations.md"},
        {"/x/README", "/x/README.annotations.md"},
        {"/x/a.", "/x/a.annotations.md"},
        {"/x/..x", "/x/..annotations.md"},
        {"/", "/.annotations.md"},
        {"", ".annotations.md"},
        {"report.pdf", "report.annotations.md"},
        {"dir/report.pdf", "dir/report.annotations.md"},
        {"/report.pdf", "/report.annotations.md"},
        {"/x/文档 1.pdf", "/x/文档 1.annotations.md"},
        {"/x/archive.tar.gz", "/x/archive.tar.annotations.md"},
        // Repeated and trailing separators and "." components are not
        // components; "..", a lone "." and the root have no file name.
        {"/x//y.pdf", "/x/y.annotations.md"},
        {"/x/y.pdf/", "/x/y.annotations.md"},
        {"/x/./y.pdf", "/x/y.annotations.md"},
        {"/x/y.pdf/.", "/x/y.annotations.md"},
        {"/x/..", "/x/../.annotations.md"},
        {"..", "../.annotations.md"},
        {".", "./.annotations.md"},
        {"./a.pdf", "./a.annotations.md"},
        {"//", "//.annotations.md"},
    };
    for (const auto& [pdf, expected] : cases) {
        // All cases share one EXPECT, so the trace labels a failure with its input path.
        SCOPED_TRACE(pdf);
        EXPECT_EQ(adjacent_sidecar_path(pdf), expected);
    }
}

TEST(FallbackFileName, HashesThePathBytesExactly) {
    EXPECT_EQ(fallback_file_name(""), "2d06800538d394c2.md");
    EXPECT_EQ(fallback_file_name("/a/b.pdf"), xxh3_hex("/a/b.pdf") + ".md");
    // The path is not normalised before hashing, unlike adjacent_sidecar_path, which drops "."
    // components.
    EXPECT_NE(fallback_file_name("/a/b.pdf"), fallback_file_name("/a/./b.pdf"));
    // 16 hex digits plus ".md" make 19 characters.
    EXPECT_EQ(fallback_file_name("/a/b.pdf").size(), 19u);
}

TEST(SidecarIndex, WrittenForm) {
    using nlohmann::json;
    EXPECT_EQ(serialize_sidecar_index(json::object()), "{}");
    json two = {{"/z.pdf", "2.md"}, {"/a b/ü.pdf", "1.md"}};
    // Keys come out sorted with a two-space indent, and non-ASCII text stays unescaped.
    EXPECT_EQ(serialize_sidecar_index(two), "{\n  \"/a b/ü.pdf\": \"1.md\",\n  \"/z.pdf\": \"2.md\"\n}");
    // Values of any type survive, and the quote, backslash and newline in a key are escaped.
    json odd = {{"q\"\\\n", "x.md"}, {"Z", json::array()}, {"n", {{"k", 1}}}};
    EXPECT_EQ(serialize_sidecar_index(odd),
              "{\n  \"Z\": [],\n  \"n\": {\n    \"k\": 1\n  },\n  \"q\\\"\\\\\\n\": \"x.md\"\n}");
}

}  // namespace
}  // namespace quenfel
