// The system resolver's configuration file, read in one place: its text and
// the entries of its lines. What each reader takes from it (the first name
// server, the timeout and attempts) stays with that reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::network {

inline constexpr std::string_view resolv_conf_path = "/etc/resolv.conf";

/// The words after `keyword` on every line of a resolv.conf text that starts
/// with it, in file order. A comment ("#" or ";" to the end of the line) is
/// no part of a line; words are separated by blanks.
[[nodiscard]] std::vector<std::vector<std::string>> resolv_conf_entries(std::string_view text,
                                                                        std::string_view keyword);

/// The text of /etc/resolv.conf (or of `path`); a failure is "cannot read
/// {path}: " and the operating system's error text.
[[nodiscard]] Result<std::string> read_resolv_conf(std::string_view path = resolv_conf_path);

}  // namespace quorvel::network
