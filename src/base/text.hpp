// Small text helpers shared by commands and services.
#pragma once

#include <string_view>

namespace quorvel {

/// `text` without the characters of the Unicode White_Space property at
/// either end (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000). `text` is UTF-8.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvel
