// The "x-dest" header of save_pdf_bytes against a second decoder written
// from the header's rules: every header value decodes to the same bytes or
// fails with the same text; and every UTF-8 path, encoded the way the page
// encodes it (encodeURIComponent), decodes to itself.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/x_dest.h"
#include "fuzz_support.h"
#include "stores/utf8.h"

namespace {

using namespace quenfel;
using quenfel::fuzz::require;

// encodeURIComponent over UTF-8 bytes: unreserved characters stay, every other
// byte becomes "%" and two uppercase hexadecimal digits.
std::string encode_uri_component(std::string_view text) {
    static constexpr std::string_view kKept = "-_.!~*'()";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) && c < 0x80) encoded += static_cast<char>(c);
        else if (kKept.find(static_cast<char>(c)) != std::string_view::npos) encoded += static_cast<char>(c);
        else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// The first ill-formed sequence by Unicode's table of well-formed UTF-8 byte
// sequences: its index, and its length when it does not just run into the end.
struct IllFormed {
    std::size_t at;
    std::optional<std::size_t> length;
};

std::optional<IllFormed> first_ill_formed(std::string_view bytes) {
    struct Lead {
        unsigned char from, to;
        std::size_t length;
        unsigned char second_from, second_to;
    };
    static constexpr Lead kLeads[] = {
        {0x00, 0x7F, 1, 0, 0},       {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
        {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF},
        {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const Lead* lead = nullptr;
        for (const Lead& candidate : kLeads) {
            if (first >= candidate.from && first <= candidate.to) lead = &candidate;
        }
        if (!lead) return IllFormed{i, 1};
        for (std::size_t k = 1; k < lead->length; ++k) {
            if (i + k == bytes.size()) return IllFormed{i, std::nullopt};
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const bool fits = k == 1 ? next >= lead->second_from && next <= lead->second_to : next >= 0x80 && next <= 0xBF;
            if (!fits) return IllFormed{i, k};
        }
        i += lead->length;
    }
    return std::nullopt;
}

struct Decoded {
    std::optional<std::string> path;
    std::string error;
};

// The header's rules, step by step: only tabs and printable ASCII; "+" is a
// space; "%" and two more characters is the byte they name in base 16 (an
// optional "+" first), any other pair an error; a "%" too near the end stays;
// the bytes must be UTF-8.
Decoded reference_decode(std::string_view value) {
    for (unsigned char b : value) {
        if (b != '\t' && (b < 32 || b > 126)) return {std::nullopt, "缺少目标路径"};
    }
    std::string bytes;
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] == '+') {
            bytes += ' ';
            ++i;
        } else if (value[i] == '%' && i + 2 < value.size()) {
            std::string_view pair = value.substr(i + 1, 2);
            if (pair.front() == '+') pair.remove_prefix(1);
            unsigned number = 0;
            const auto [end, error] = std::from_chars(pair.data(), pair.data() + pair.size(), number, 16);
            if (error != std::errc() || end != pair.data() + pair.size()) return {std::nullopt, "invalid digit found in string"};
            bytes += static_cast<char>(number);
            i += 3;
        } else {
            bytes += value[i];
            ++i;
        }
    }
    if (std::optional<IllFormed> bad = first_ill_formed(bytes)) {
        const std::string at = std::to_string(bad->at);
        if (!bad->length) return {std::nullopt, "incomplete utf-8 byte sequence from index " + at};
        return {std::nullopt, "invalid utf-8 sequence of " + std::to_string(*bad->length) + " bytes from index " + at};
    }
    return {bytes, {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    Result<std::string> decoded = decode_x_dest(input);
    const Decoded expected = reference_decode(input);
    if (expected.path) {
        require(decoded.ok(), "refused a good header: " + (decoded ? std::string() : decoded.error()));
        require(decoded.value() == *expected.path, "decoded to other bytes than the header names");
    } else {
        require(!decoded.ok(), "decoded a header that names no path: " + expected.error);
        require(decoded.error() == expected.error, "failed with \"" + decoded.error() + "\", not \"" + expected.error + "\"");
    }

    if (!first_ill_formed(input)) {
        Result<std::string> round_trip = decode_x_dest(encode_uri_component(input));
        require(round_trip.ok(), "the page's encoding of a path was refused: " +
                                     (round_trip ? std::string() : round_trip.error()));
        require(round_trip.value() == input, "the page's encoding of a path decoded to another path");
    }
    return 0;
}
