// UTF-8 as RFC 3629 defines it: no overlong forms, no UTF-16 surrogates,
// nothing above U+10FFFF. Texts that arrive from outside (names, SNMP values,
// files) are checked or repaired here.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// Whether the bytes are well-formed UTF-8. Reads them in place: nothing is
/// copied, so a secret can be checked without leaving a copy behind.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// Appends `bytes` to `out` with every ill-formed sequence replaced by one
/// U+FFFD per maximal ill-formed part, the replacement Unicode recommends.
void append_valid_utf8(std::string& out, std::string_view bytes);

/// Replaces every invalid UTF-8 sequence in `bytes` by U+FFFD. Texts that
/// arrive from outside (names, SNMP values) pass through this at the source.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace quorvel
