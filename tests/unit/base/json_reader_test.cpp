#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json.hpp"
#include "base/record.hpp"

namespace quorvel {
namespace {

struct Port {
    std::uint16_t port = 0;
    std::string state;
    bool operator==(const Port&) const = default;
};

struct Host {
    std::string ip;
    std::vector<Port> ports;
    bool operator==(const Host&) const = default;
};

}  // namespace

template <>
struct RecordTraits<Port> {
    static constexpr std::string_view name = "Port";
    static constexpr auto fields = std::tuple{field("port", &Port::port), field("state", &Port::state)};
};

template <>
struct RecordTraits<Host> {
    static constexpr std::string_view name = "Host";
    static constexpr auto fields = std::tuple{
        field("ip", &Host::ip),
        field("ports", &Host::ports, defaults_from([] { return std::vector<Port>{}; })),
    };
};

namespace {

// The error text, or "ok " and the value written compactly again.
std::string outcome(const std::string& text) {
    auto value = read_json_text(text);
    if (!value) return value.error();
    return "ok " + to_json_text(*value);
}

struct Case {
    std::string text;
    std::string expected;
};

TEST(JsonReader, ValuesThatRead) {
    const std::vector<Case> cases = {
        {R"( {"b": [true, false, null], "a": {"": ""}} )", R"(ok {"a":{"":""},"b":[true,false,null]})"},
        {"[]", "ok []"},
        {"{}", "ok {}"},
        {R"("\"\\\/\b\f\n\r\t")", R"(ok "\"\\/\b\f\n\r\t")"},
        {R"("\u0041\u00e9\u20ac\ud83d\ude00")", "ok \"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"\"\xE9\x9B\xAA\"", "ok \"\xE9\x9B\xAA\""},
        {R"("\u0000")", R"(ok "\u0000")"},
        // Numbers keep their kind: unsigned, signed, or floating point.
        {"18446744073709551615", "ok 18446744073709551615"},
        {"-9223372036854775808", "ok -9223372036854775808"},
        {"18446744073709551616", "ok 1.8446744073709552e19"},
        {"-9223372036854775809", "ok -9.223372036854776e18"},
        {"-0", "ok -0.0"},
        {"0", "ok 0"},
        {"1e2", "ok 100.0"},
        {"1E+2", "ok 100.0"},
        {"-2.5e-1", "ok -0.25"},
        {"1e-400", "ok 0.0"},
        {"0e999999999999", "ok 0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;

    const auto kinds = read_json_text(R"([1, -1, 1.0])");
    ASSERT_TRUE(kinds.ok());
    EXPECT_TRUE((*kinds)[0].is_number_unsigned());
    EXPECT_TRUE((*kinds)[1].is_number_integer() && !(*kinds)[1].is_number_unsigned());
    EXPECT_TRUE((*kinds)[2].is_number_float());
}

TEST(JsonReader, SyntaxErrorsAndTheirPositions) {
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte order mark is no white space
        {"\f1", "expected value at line 1 column 1"},
        {"[1] [2]", "trailing characters at line 1 column 5"},
        {"1\n\n  2", "trailing characters at line 3 column 3"},
        // Literals: a wrong letter is placed after itself.
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru e", "expected ident at line 1 column 4"},
        {"True", "expected value at line 1 column 1"},
        // Lists and objects.
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        // Strings.
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("a\)", "EOF while parsing a string at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12x4")", "invalid escape at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        // A raw line feed in a string ends the line it is reported on.
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
        // Numbers.
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"[0x10]", "expected `,` or `]` at line 1 column 3"},
        {"NaN", "expected value at line 1 column 1"},
        // Not UTF-8: no position.
        {"\"\xC0\xAF\"", "stream did not contain valid UTF-8"},
        {"\"\xED\xA0\x80\"", "stream did not contain valid UTF-8"},  // an encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

TEST(JsonReader, DuplicateKeysAreRejectedAtAnyDepthUnlessAskedToKeepTheLast) {
    EXPECT_EQ(outcome(R"({"a":1,"a":1})"), "duplicate field `a` at line 1 column 10");
    EXPECT_EQ(outcome("[{\"x\": {\"k\": 1,\n  \"k\": 2}}]"), "duplicate field `k` at line 2 column 5");
    // Distinct keys that differ only after an escape are distinct.
    EXPECT_EQ(outcome(R"({"a":1,"\u0061b":2})"), R"(ok {"a":1,"ab":2})");
    EXPECT_EQ(outcome(R"({"\u0061":1,"a":2})"), "duplicate field `a` at line 1 column 15");

    const auto kept = read_json_text(R"({"a":1,"a":{"b":2,"b":3}})", DuplicateKeys::keep_last);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(to_json_text(*kept), R"({"a":{"b":3}})");
}

TEST(JsonReader, NestingIsBounded) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(read_json_text(nested(128)).ok());
    EXPECT_EQ(outcome(nested(129)), "recursion limit exceeded at line 1 column 129");
    // Deep enough to overflow the stack of a reader without the bound.
    EXPECT_EQ(outcome(std::string(100000, '{')), "key must be a string at line 1 column 2");
    EXPECT_EQ(outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 129");
}

// ---------------------------------------------------------------- records

std::string host_outcome(const std::string& text) {
    auto host = read_record_text<Host>(text);
    if (!host) return host.error();
    return "ok " + to_json_text(encode_record(*host));
}

TEST(JsonReaderRecord, NestedRecordsAndTheirErrors) {
    const std::vector<Case> cases = {
        {R"({"ports":[{"state":"open","port":22}],"ip":"10.0.0.1"})",
         R"(ok {"ip":"10.0.0.1","ports":[{"port":22,"state":"open"}]})"},
        {R"(["10.0.0.1",[[22,"open"]]])", R"(ok {"ip":"10.0.0.1","ports":[{"port":22,"state":"open"}]})"},
        {R"({"ip":"a"})", R"(ok {"ip":"a","ports":[]})"},
        // An error inside a list of records is placed after the list.
        {R"({"ip":"a","ports":[{"port":70000,"state":"open"}]})",
         "invalid value: integer `70000`, expected u16 at line 1 column 49"},
        {R"({"ip":"a","ports":[{"port":1}],"x":0})", "missing field `state` at line 1 column 30"},
        // A key twice inside a nested record is caught by the parse, after the key.
        {R"({"ip":"a","ports":[{"port":1,"port":2}]})", "duplicate field `port` at line 1 column 35"},
        {R"({"ip":"a","ports":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
        {R"({"ip":"a","ports":null})", "invalid type: null, expected a sequence at line 1 column 22"},
        {R"({"ip":"a","ip":"b"})", "duplicate field `ip` at line 1 column 14"},
        {R"(["a",[],1])", "invalid length 3, expected fewer elements in array at line 1 column 10"},
        {"7", "invalid type: integer `7`, expected struct Host at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {R"({"ip":"a"} {})", "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_outcome(c.text), c.expected) << "text: " << c.text;
}

}  // namespace
}  // namespace quorvel
