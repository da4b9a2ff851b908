// Small text helpers shared by commands and services.
#pragma once

#include <string>

#include <cstdint>
#include <string_view>

namespace quorvel {

/// `text` without the characters of the Unicode White_Space property at
/// either end (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
/// U+2028, U+2029, U+202F, U+205F, U+3000). `text` is UTF-8.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

/// `text` upper-cased by Unicode's full case mapping ("ß" gives "SS").
/// Text that is not valid UTF-8 has only its ASCII letters upper-cased.
[[nodiscard]] std::string unicode_upper(std::string_view text);

/// `text` with the ASCII letters A-Z lower-cased and every other byte as it
/// is, whatever the process's locale.
[[nodiscard]] std::string lower_ascii(std::string_view text);

/// The value of the decimal digits at the start of `text` ("12abc" is 12,
/// "abc" and "" are 0); more digits than 64 bits hold give the largest
/// value.
[[nodiscard]] std::uint64_t leading_decimal_u64(std::string_view text);

}  // namespace quorvel
