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

#include <nlohmann/json.hpp>

namespace quorvel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// Compact text (no spaces) with invalid UTF-8 replaced. Non-finite numbers
/// come out as null, floating-point numbers in shortest round-trip form.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

/// Pretty text with a two-space indent, for the files the program writes.
std::string to_pretty_json_text(const OrderedJson& value);

/// Replaces every invalid UTF-8 sequence in `bytes` by U+FFFD. Texts that
/// arrive from outside (names, SNMP values) pass through this at the source.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quorvel
