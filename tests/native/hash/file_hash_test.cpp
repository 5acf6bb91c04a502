#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/file_hash.h"
#include "dispatch/support.h"
#include "stores/xxh3_hex.h"

namespace quenfel::testing {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t word = gen();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

std::string one_shot(const std::string& bytes) { return hex16(XXH3_64bits(bytes.data(), bytes.size())); }

TEST(HashFileBlocking, MatchesTheOneShotDigest) {
    TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4194304}, std::size_t{4194305},
                             std::size_t{3 * 4194304 + 17}}) {
        SCOPED_TRACE(size);
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        write_file(dir.str("f.bin"), bytes);
        Result<std::string> hash = hash_file_blocking(dir.str("f.bin"));
        ASSERT_TRUE(hash) << hash.error();
        EXPECT_EQ(hash.value(), one_shot(bytes));
        EXPECT_EQ(hash.value().size(), 16u);
    }
    write_file(dir.str("empty"), "");
    EXPECT_EQ(hash_file_blocking(dir.str("empty")).value(), "2d06800538d394c2");
}

TEST(HashFileBlocking, KeepsLeadingZeros) {
    EXPECT_EQ(hex16(0x0123), "0000000000000123");
    EXPECT_EQ(hex16(0), "0000000000000000");
    EXPECT_EQ(hex16(0xFFFFFFFFFFFFFFFFull), "ffffffffffffffff");
}

TEST(HashFileBlocking, SameContentSameHashOneByteChangesIt) {
    TempDir dir;
    std::string bytes = random_bytes(10000, 7);
    write_file(dir.str("a.pdf"), bytes);
    write_file(dir.str("b.pdf"), bytes);
    bytes[5000] ^= 1;
    write_file(dir.str("c.pdf"), bytes);
    EXPECT_EQ(hash_file_blocking(dir.str("a.pdf")).value(), hash_file_blocking(dir.str("b.pdf")).value());
    EXPECT_NE(hash_file_blocking(dir.str("a.pdf")).value(), hash_file_blocking(dir.str("c.pdf")).value());
}

TEST(HashFileBlocking, FailuresCarryNoLabel) {
    TempDir dir;
    EXPECT_EQ(hash_file_blocking(dir.str("missing.pdf")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(hash_file_blocking(dir.str()).error(), dir.str() + " is not a regular file");
    EXPECT_EQ(hash_file_blocking(std::string("x\0y", 3)).error(), "file name contained an unexpected NUL byte");
}

TEST(FileHashCommand, AnswersFromTheWorkerIncludingArgumentErrors) {
    TempDir dir;
    FakeApp app;
    app.hold_work = true;
    write_file(dir.str("a.pdf"), "abc");

    Captured ok, bad;
    auto good_request = make_request(app, ok, "file_hash", nlohmann::json{{"path", dir.str("a.pdf")}});
    auto bad_request = make_request(app, bad, "file_hash", nlohmann::json{{"path", 3}});
    EXPECT_TRUE(dispatch_command(good_request));
    EXPECT_TRUE(dispatch_command(bad_request));
    EXPECT_FALSE(ok.answered());
    EXPECT_FALSE(bad.answered()) << "even the argument is read by the task";
    EXPECT_EQ(app.held_jobs(), 2u);

    app.release_work();
    ASSERT_TRUE(ok.wait());
    ASSERT_TRUE(bad.wait());
    EXPECT_EQ(ok.response->json, one_shot("abc"));
    EXPECT_EQ(bad.response->error,
              "invalid args `path` for command `file_hash`: invalid type: integer `3`, expected a string");
}

// Several hashes of large files in flight on worker threads while the
// calling thread keeps answering other commands.
TEST(FileHashCommand, ConcurrentHashesDoNotHoldUpOtherCommands) {
    TempDir dir;
    FakeApp app;
    app.hold_work = true;
    constexpr int kFiles = 4;
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes = random_bytes(24 * 1024 * 1024 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
        write_file(dir.str("big" + std::to_string(i) + ".pdf"), bytes);
        expected.push_back(one_shot(bytes));
    }

    std::vector<std::unique_ptr<Captured>> hashes;
    for (int i = 0; i < kFiles; ++i) {
        hashes.push_back(std::make_unique<Captured>());
        auto request = make_request(app, *hashes.back(), "file_hash",
                                    nlohmann::json{{"path", dir.str("big" + std::to_string(i) + ".pdf")}});
        ASSERT_TRUE(dispatch_command(request));
    }
    app.release_work();  // all four now hash at once

    // Requests sent after the hashes are answered at once, on this thread.
    for (unsigned round = 0; round < 50; ++round) {
        Captured meta;
        auto request = make_request(app, meta, "read_chunk",
                                    nlohmann::json{{"path", dir.str("big0.pdf")}, {"offset", round}, {"length", 16u}});
        ASSERT_TRUE(dispatch_command(request));
        ASSERT_TRUE(meta.answered());
        EXPECT_EQ(meta.response->bytes.size(), 16u);
    }

    for (int i = 0; i < kFiles; ++i) {
        ASSERT_TRUE(hashes[static_cast<std::size_t>(i)]->wait());
        EXPECT_EQ(hashes[static_cast<std::size_t>(i)]->response->json, expected[static_cast<std::size_t>(i)]);
        EXPECT_EQ(hashes[static_cast<std::size_t>(i)]->sends, 1);
    }
}

}  // namespace
}  // namespace quenfel::testing
