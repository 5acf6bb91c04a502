// The one nesting limit for JSON read from outside. Each text is parsed, and
// an accepted value copied and written out, in a child process: a reader
// that recursed per level would crash there instead of ending the suite.
#include <gtest/gtest.h>
#include <base/bounded_json.h>

#include "dispatch/crash_harness.h"

namespace quenfel::testing {
namespace {

// Makes `depth` opening brackets and then as many closing ones, so arrays(2) is "[[]]": the
// innermost array is empty and there are `depth` containers in all.
std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each round opens one object with the key "k", and the number 1 sits innermost; objects(2) is
// {"k":{"k":1}}, which is two containers.
std::string objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"k\":";
    return text + "1" + std::string(depth, '}');
}

// [{"k":[{"k":...}]}], `depth` containers in all.
std::string mixed(int depth) {
    // Even rounds open an array and odd rounds an object. The closers are gathered in opening
    // order and then reversed, so the last one opened closes first. For depth 2, open is [{"k":
    // and close is "]}", giving [{"k":1}].
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 ? "{\"k\":" : "[";
        close += i % 2 ? '}' : ']';
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
}

// These values are what the child returns, and status_in_child hands them back to be compared with
// each case.
enum Outcome { Accepted = 0, TooDeep = 1, Invalid = 2 };

// An accepted value is copied and dumped as well, because both walk the whole value. An empty dump
// counts as Invalid, so the result of dump is used.
int outcome_of(const std::string& text) {
    quenfel::BoundedJson parsed = quenfel::parse_bounded_json(text);
    if (parsed.ok()) {
        nlohmann::json copy = parsed.value;
        return copy.dump().empty() ? Invalid : Accepted;
    }
    return parsed.too_deep ? TooDeep : Invalid;
}

TEST(BoundedJson, NestingLimitWithoutEverBuildingADeepValue) {
    struct Case {
        const char* what;
        std::string text;
        int expected;
    };
    // Exactly kMaxJsonDepth levels pass and one more fails. A million brackets that are never
    // closed must still come back as TooDeep rather than Invalid. Brackets inside a string do not
    // count as nesting.
    const std::vector<Case> cases = {
        {"128 arrays", arrays(quenfel::kMaxJsonDepth), Accepted},
        {"128 objects", objects(quenfel::kMaxJsonDepth), Accepted},
        {"128 mixed", mixed(quenfel::kMaxJsonDepth), Accepted},
        {"129 arrays", arrays(quenfel::kMaxJsonDepth + 1), TooDeep},
        {"129 objects", objects(quenfel::kMaxJsonDepth + 1), TooDeep},
        {"100,000 arrays", arrays(100'000), TooDeep},
        {"100,000 objects", objects(100'000), TooDeep},
        {"100,000 mixed as a command argument", "{\"state\":" + mixed(100'000) + "}", TooDeep},
        {"deep value after a shallow member", "{\"a\":1,\"b\":" + arrays(100'000) + "}", TooDeep},
        {"1,000,000 brackets never closed", std::string(1'000'000, '['), TooDeep},
        {"brackets inside a string", "\"" + std::string(100'000, '[') + "\"", Accepted},
        {"unclosed object", "{", Invalid},
        {"value after the value", "[] []", Invalid},
        {"comment", "/* c */ {}", Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs in its own child, so a stack overflow shows up as an unexpected status
        // and the remaining cases still run.
        EXPECT_EQ(status_in_child([&] { return outcome_of(c.text); }), c.expected);
    }
}

TEST(BoundedJson, LaterOfTwoEqualKeysWins) {
    // With a repeated key, the parsed object keeps the value that came last.
    EXPECT_EQ(quenfel::parse_bounded_json(R"({"a":1,"a":2})").value, (nlohmann::json{{"a", 2}}));
}

}  // namespace
}  // namespace quenfel::testing
