// Release versions: strict semantic versions, compared as such.
//
// A version is MAJOR.MINOR.PATCH with an optional pre-release ("-" and dot
// separated identifiers) and build metadata ("+..."). A leading "v" or "V"
// (any number of them, as in "vV1.2") is dropped, and so is white space
// around the text. Order follows semantic versioning: numbers compare
// numerically, a pre-release sorts below its release, build metadata never
// decides. Numeric parts have no leading zeros.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // empty: a release
    std::string build;                     // never compared
};

/// The text trimmed of Unicode White_Space at both ends, then of every
/// leading "v" or "V".
[[nodiscard]] std::string normalise_version(std::string_view text);

/// The strict reading of a (normalised) version text, or nothing.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

/// Semantic-version precedence (build metadata ignored).
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);

/// Whether `candidate` is strictly newer than `running`; false when either
/// text is no version.
[[nodiscard]] bool is_newer_version(std::string_view candidate, std::string_view running);

/// The normalised forms of a and b are equal byte for byte.
[[nodiscard]] bool same_version(std::string_view a, std::string_view b);

}  // namespace quorvel::update
