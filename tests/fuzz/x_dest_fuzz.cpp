// The "x-dest" header of save_pdf_bytes. Any header value decodes or fails
// with a text; a decoded path is UTF-8; and every UTF-8 path, encoded the way
// the page encodes it (encodeURIComponent), decodes to itself.
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    Result<std::string> decoded = decode_x_dest(input);
    if (decoded) {
        require(is_valid_utf8(decoded.value()), "decoded a path that is not UTF-8");
        // Every escape shortens the text and nothing lengthens it.
        require(decoded.value().size() <= input.size(), "decoding made the path longer");
    } else {
        require(!decoded.error().empty(), "failed with an empty text");
    }

    if (is_valid_utf8(input)) {
        Result<std::string> round_trip = decode_x_dest(encode_uri_component(input));
        require(round_trip.ok(), "the page's encoding of a path was refused: " +
                                     (round_trip ? std::string() : round_trip.error()));
        require(round_trip.value() == input, "the page's encoding of a path decoded to another path");
    }
    return 0;
}
