// A PDF path can name anything a folder can hold. Every command that looks
// at the PDF answers at once: a regular file (directly or through a link)
// is read, anything else is refused before it is opened, so that a named
// pipe or a device never holds up the window.
#include <gtest/gtest.h>

#include <xxhash.h>

#include "commands/file_commands.h"
#include "commands/file_hash.h"
#include "dispatch/file_kinds.h"
#include "stores/xxh3_hex.h"

namespace quenfel::testing {
namespace {

enum class Outcome { reads, not_regular, missing };

Outcome outcome_for(EntryKind kind) {
    switch (kind) {
        case EntryKind::link_to_folder:
        case EntryKind::pipe:
        case EntryKind::link_to_dev_zero: return Outcome::not_regular;
        case EntryKind::dangling_link: return Outcome::missing;
        default: return Outcome::reads;
    }
}

std::string meta_answer(const std::string& path) {
    Result<FileMeta> meta = file_meta(path);
    return meta ? "size " + std::to_string(meta.value().size) : meta.error();
}

std::string chunk_answer(const std::string& path) {
    Result<shell::Bytes> bytes = read_chunk(path, 0, 16);
    return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : bytes.error();
}

std::string hash_answer(const std::string& path) {
    Result<std::string> hash = hash_file_blocking(path);
    return hash ? "hash " + hash.value() : hash.error();
}

TEST(PdfPathKinds, EveryCommandAnswersAtOnceAndRefusesWhatIsNoFile) {
    const std::string missing = "No such file or directory (os error 2)";
    for (const PlantedEntry& entry : planted_entries()) {
        SCOPED_TRACE(entry.what);
        TempDir dir;
        const std::string pdf = dir.str("doc.pdf");
        plant_entry(entry.kind, pdf, dir.str("elsewhere"));
        const std::string not_regular = pdf + " is not a regular file";
        const std::string content =
            entry.kind == EntryKind::too_large ? std::string(64 * 1024 * 1024 + 1, '\0') : kPlantedContent;

        std::string meta_expected, chunk_expected, hash_expected;
        switch (outcome_for(entry.kind)) {
            case Outcome::reads:
                meta_expected = "size " + std::to_string(content.size());
                chunk_expected = content.substr(0, 16);
                hash_expected = "hash " + hex16(XXH3_64bits(content.data(), content.size()));
                break;
            case Outcome::not_regular:
                meta_expected = "不是一个文件: " + pdf;
                chunk_expected = "打开失败: " + not_regular;
                hash_expected = not_regular;
                break;
            case Outcome::missing:
                meta_expected = "无法读取文件: " + missing;
                chunk_expected = "打开失败: " + missing;
                hash_expected = missing;
                break;
        }
        EXPECT_EQ(answer_within_seconds(10, [&] { return meta_answer(pdf); }), meta_expected);
        EXPECT_EQ(answer_within_seconds(10, [&] { return chunk_answer(pdf); }), chunk_expected);
        EXPECT_EQ(answer_within_seconds(10, [&] { return hash_answer(pdf); }), hash_expected);
        if (auto target = planted_target(entry.kind, dir.str("elsewhere"))) {
            EXPECT_EQ(read_file(*target), kPlantedContent);
        }
    }
}

TEST(PdfPathKinds, DevicesNamedDirectlyAreRefusedToo) {
    for (const std::string device : {"/dev/zero", "/dev/null", "/dev/tty"}) {
        SCOPED_TRACE(device);
        const std::string refused = device + " is not a regular file";
        if (::access(device.c_str(), F_OK) != 0) continue;
        EXPECT_EQ(answer_within_seconds(10, [&] { return chunk_answer(device); }), "打开失败: " + refused);
        EXPECT_EQ(answer_within_seconds(10, [&] { return hash_answer(device); }), refused);
    }
}

// Saving replaces a file by renaming a new one over it: over a pipe or a
// device node that would take away what other programs use (as root even
// /dev/null), and writing into it would wait for a reader.
TEST(PdfPathKinds, SavingOverAPipeOrADeviceIsRefusedAndLeavesItInPlace) {
    TempDir dir;
    ::mkfifo(dir.str("pipe.pdf").c_str(), 0600);
    fs::create_symlink("/dev/null", dir.path() / "null.pdf");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.str("pipe.pdf"), dir.str("pipe.pdf")},
        {dir.str("null.pdf"), "/dev/null"},
    };
    for (const auto& [path, target] : cases) {
        SCOPED_TRACE(path);
        const fs::file_type before = fs::status(target).type();
        EXPECT_EQ(answer_within_seconds(10, [&] { return save_bytes(path, as_bytes("%PDF")).error(); }),
                  "保存失败: " + target + " is not a regular file");
        EXPECT_EQ(fs::status(target).type(), before);
    }
}

}  // namespace
}  // namespace quenfel::testing
