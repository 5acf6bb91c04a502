// The "x-dest" request header of save_pdf_bytes: the destination path,
// percent-encoded by the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <base/result.h>

namespace quenfel {

inline constexpr std::string_view kMissingDestinationText = "缺少目标路径";

// The header's value as a path, or the error to answer: a missing header or
// one with bytes other than tab and 32..126, a "%" pair that is not a
// number, decoded bytes that are not UTF-8.
Result<std::string> decode_x_dest(const std::optional<std::string>& header);

}  // namespace quenfel
