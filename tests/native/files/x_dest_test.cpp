#include <gtest/gtest.h>

#include "commands/x_dest.h"

namespace quenfel {
namespace {

struct Case {
    std::optional<std::string> header;
    std::string expected;  // the decoded path or the error text
    bool ok;
};

TEST(XDestDecoder, Table) {
    const std::vector<Case> cases = {
        {"%2FUsers%2Fa%20b%2F%C3%9Cn%C3%AFcode%2B1.pdf", "/Users/a b/Ünïcode+1.pdf", true},
        {"/plain/path.pdf", "/plain/path.pdf", true},
        {"a+b", "a b", true},
        {"+++", "   ", true},
        {"%2f%2F", "//", true},
        {"%+5x", "\x05x", true},
        {"%41%42", "AB", true},
        {"tab\there", "tab\there", true},
        {"", "", true},
        {"100%", "100%", true},
        {"x%4", "x%4", true},
        {"%", "%", true},
        {"%%41", "invalid digit found in string", false},
        {"%4", "%4", true},
        {"%zz", "invalid digit found in string", false},
        {"%-5", "invalid digit found in string", false},
        {"%5g", "invalid digit found in string", false},
        {"%++", "invalid digit found in string", false},
        {"%5+", "invalid digit found in string", false},
        {"% 5", "invalid digit found in string", false},
        {"ok%2", "ok%2", true},
        {"%C3", "incomplete utf-8 byte sequence from index 0", false},
        {"ab%E2%82", "incomplete utf-8 byte sequence from index 2", false},
        {"%FF", "invalid utf-8 sequence of 1 bytes from index 0", false},
        {"a%C3%28", "invalid utf-8 sequence of 1 bytes from index 1", false},
        {"%E2%82%28", "invalid utf-8 sequence of 2 bytes from index 0", false},
        {"%F0%9F%98%28", "invalid utf-8 sequence of 3 bytes from index 0", false},
        {"%ED%A0%80", "invalid utf-8 sequence of 1 bytes from index 0", false},
        {"%C0%80", "invalid utf-8 sequence of 1 bytes from index 0", false},
        {"%F4%90%80%80", "invalid utf-8 sequence of 1 bytes from index 0", false},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80", true},
        {std::nullopt, "缺少目标路径", false},
        {std::string("/a\x80.pdf"), "缺少目标路径", false},
        {std::string("/a\x1f.pdf"), "缺少目标路径", false},
        {std::string("/a\x7f.pdf"), "缺少目标路径", false},
        {std::string("/a\r.pdf"), "缺少目标路径", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        Result<std::string> decoded = decode_x_dest(c.header);
        ASSERT_EQ(decoded.ok(), c.ok) << (decoded ? decoded.value() : decoded.error());
        EXPECT_EQ(decoded ? decoded.value() : decoded.error(), c.expected);
    }
}

}  // namespace
}  // namespace quenfel
