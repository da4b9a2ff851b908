// JSON values and their text form.
//
// Two value types cross the boundary to the front end:
//  - Json keeps object keys sorted by their bytes. It is the type of payloads
//    built in memory (most task events): they reach the page sorted.
//  - OrderedJson keeps insertion order. Records (HostRecord, AppConfig, the
//    result of a command) are written field by field in declaration order.
//
// Host names, SNMP strings and HTTP texts come from the network and may hold
// any bytes. to_json_text never throws on them: invalid UTF-8 is replaced by
// U+FFFD, so one hostile name cannot take the process down.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace quorvel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// Compact text (no spaces) with invalid UTF-8 replaced. Non-finite numbers
/// come out as null, floating-point numbers in shortest round-trip form: plain
/// decimal with at least one decimal ("5.0", "0.00001") unless the number is
/// at least 1e16 or below 1e-5, then "1e16", "1.5e-7".
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

/// Pretty text with a two-space indent, for the files the program writes.
std::string to_pretty_json_text(const OrderedJson& value);

/// The shortest decimal digits that read back as |value| (finite), and where
/// the decimal point goes: |value| = 0.{digits} x 10^point. Zero is "0", 1.
struct ShortestDecimal {
    std::string digits;
    int point = 0;
};
ShortestDecimal shortest_decimal(double value);

}  // namespace quorvel
