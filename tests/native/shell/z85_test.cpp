/*
 * Checks z85_encode. Every four bytes become five characters, so eight bytes give ten and sixteen
 * give twenty, and no bytes give an empty string.
 */
#include <gtest/gtest.h>

#include <shell/shell.h>

namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(shell::z85_encode(bytes, sizeof bytes), "HelloWorld");
}

TEST(Z85, EncodesExtremesOfTheAlphabet) {
    const std::uint8_t zeros[4] = {0, 0, 0, 0};
    const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // All-zero bytes give the alphabet's first character five times, and a null pointer with
    // length 0 is accepted.
    EXPECT_EQ(shell::z85_encode(zeros, 4), "00000");
    EXPECT_EQ(shell::z85_encode(ones, 4), "%nSc0");
    EXPECT_EQ(shell::z85_encode(nullptr, 0), "");
}

TEST(Z85, SixteenBytesGiveTwentyCharacters) {
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 17);
    const std::string text = shell::z85_encode(key, sizeof key);
    EXPECT_EQ(text.size(), 20u);
    // Safe to embed in a quoted script literal and an HTTP header.
    EXPECT_EQ(text.find_first_of("'\"\\ \r\n"), std::string::npos);
}

}  // namespace
