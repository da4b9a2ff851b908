#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/decode.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "base/request.hpp"

namespace quorvel {
namespace {

// Five fields, one of each kind of rule: required, defaulted with null reading
// as the default, optional without a default, defaulted scalar, defaulted list.
struct Sample {
    std::string name;
    std::uint16_t port = 0;
    std::optional<std::string> note;
    bool enabled = false;
    std::vector<std::string> tags;

    bool operator==(const Sample&) const = default;
};

// For encoding: an omitted optional, a double, a nested list of records.
struct Neighbour {
    std::string ip;
    std::optional<std::int64_t> last_seen;
    std::optional<std::string> mac;
    double loss_percent = 0;
    std::vector<Sample> samples;

    bool operator==(const Neighbour&) const = default;
};

}  // namespace

template <>
struct RecordTraits<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields = std::tuple{
        field("name", &Sample::name),
        field("port", &Sample::port, defaults_to(443)).null_as_default(),
        field("note", &Sample::note),
        field("enabled", &Sample::enabled, defaults_to(true)),
        field("tags", &Sample::tags, defaults_from([] { return std::vector<std::string>{"lan"}; })),
    };
};

template <>
struct RecordTraits<Neighbour> {
    static constexpr std::string_view name = "Neighbour";
    static constexpr auto fields = std::tuple{
        field("ip", &Neighbour::ip),
        field("lastSeen", &Neighbour::last_seen).omit_when_absent(),
        field("mac", &Neighbour::mac),
        field("lossPercent", &Neighbour::loss_percent, defaults_to(5.0)).null_as_default(),
        field("samples", &Neighbour::samples, defaults_from([] { return std::vector<Sample>{}; })),
    };
};

namespace {

// The error text, or "ok " and the value encoded again.
template <typename T>
std::string outcome(const Json& value) {
    auto decoded = decode_value<T>(value);
    if (!decoded) return decoded.error();
    return "ok " + to_json_text(encode_value(*decoded));
}

struct ValueCase {
    std::string input;  // JSON text
    std::string (*decode)(const Json&);
    std::string expected;
};

TEST(Decode, ValuesAndTheirErrorTexts) {
    const std::string three_hundred_zeros(300, '0');
    const std::vector<ValueCase> cases = {
        // How each JSON kind is described.
        {"null", outcome<std::string>, "invalid type: null, expected a string"},
        {"true", outcome<std::string>, "invalid type: boolean `true`, expected a string"},
        {"false", outcome<std::string>, "invalid type: boolean `false`, expected a string"},
        {"5", outcome<std::string>, "invalid type: integer `5`, expected a string"},
        {"-5", outcome<std::string>, "invalid type: integer `-5`, expected a string"},
        {"1.5", outcome<std::string>, "invalid type: floating point `1.5`, expected a string"},
        {"[\"a\"]", outcome<std::string>, "invalid type: sequence, expected a string"},
        {"{}", outcome<std::string>, "invalid type: map, expected a string"},
        {R"("abc")", outcome<std::string>, R"(ok "abc")"},

        {R"("true")", outcome<bool>, R"(invalid type: string "true", expected a boolean)"},
        {"0", outcome<bool>, "invalid type: integer `0`, expected a boolean"},
        {"false", outcome<bool>, "ok false"},

        // Integers: range is a value error, every other JSON kind a type error.
        {"255", outcome<std::uint8_t>, "ok 255"},
        {"256", outcome<std::uint8_t>, "invalid value: integer `256`, expected u8"},
        {"65535", outcome<std::uint16_t>, "ok 65535"},
        {"70000", outcome<std::uint16_t>, "invalid value: integer `70000`, expected u16"},
        {"-1", outcome<std::uint16_t>, "invalid value: integer `-1`, expected u16"},
        {"1.5", outcome<std::uint16_t>, "invalid type: floating point `1.5`, expected u16"},
        // A whole float is still a float.
        {"2.0", outcome<std::uint16_t>, "invalid type: floating point `2.0`, expected u16"},
        {R"("443")", outcome<std::uint16_t>, R"(invalid type: string "443", expected u16)"},
        {"null", outcome<std::uint16_t>, "invalid type: null, expected u16"},
        {"4294967295", outcome<std::uint32_t>, "ok 4294967295"},
        {"4294967296", outcome<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
        {"18446744073709551615", outcome<std::uint64_t>, "ok 18446744073709551615"},
        {"-1", outcome<std::uint64_t>, "invalid value: integer `-1`, expected u64"},
        // Past u64 the parser yields a float.
        {"18446744073709551616", outcome<std::uint64_t>,
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"-2147483648", outcome<std::int32_t>, "ok -2147483648"},
        {"2147483648", outcome<std::int32_t>, "invalid value: integer `2147483648`, expected i32"},
        {"-2147483649", outcome<std::int32_t>, "invalid value: integer `-2147483649`, expected i32"},
        {"-9223372036854775808", outcome<std::int64_t>, "ok -9223372036854775808"},
        {"9223372036854775808", outcome<std::int64_t>, "invalid value: integer `9223372036854775808`, expected i64"},

        // A double takes any number, nothing else.
        {"1", outcome<double>, "ok 1.0"},
        {"-3", outcome<double>, "ok -3.0"},
        {"0.25", outcome<double>, "ok 0.25"},
        {R"("1.5")", outcome<double>, R"(invalid type: string "1.5", expected f64)"},
        {"true", outcome<double>, "invalid type: boolean `true`, expected f64"},

        // Float digits: shortest round trip, no exponent, ".0" only when whole.
        {"0.1", outcome<bool>, "invalid type: floating point `0.1`, expected a boolean"},
        {"123.456", outcome<bool>, "invalid type: floating point `123.456`, expected a boolean"},
        {"-0.5", outcome<bool>, "invalid type: floating point `-0.5`, expected a boolean"},
        {"-0.0", outcome<bool>, "invalid type: floating point `-0.0`, expected a boolean"},
        {"0.0", outcome<bool>, "invalid type: floating point `0.0`, expected a boolean"},
        {"1e-7", outcome<bool>, "invalid type: floating point `0.0000001`, expected a boolean"},
        {"1.5e3", outcome<bool>, "invalid type: floating point `1500.0`, expected a boolean"},
        {"1e300", outcome<bool>, "invalid type: floating point `1" + three_hundred_zeros + ".0`, expected a boolean"},
        {"5e-324", outcome<bool>,
         "invalid type: floating point `0." + std::string(323, '0') + "5`, expected a boolean"},

        // Texts in errors: quoted, with backslash escapes.
        {R"("a\"b")", outcome<bool>, R"(invalid type: string "a\"b", expected a boolean)"},
        {R"("a\\b")", outcome<bool>, R"(invalid type: string "a\\b", expected a boolean)"},
        {R"("\n\r\t")", outcome<bool>, R"(invalid type: string "\n\r\t", expected a boolean)"},
        {R"("\u0000")", outcome<bool>, R"(invalid type: string "\0", expected a boolean)"},
        {R"("esc\u001b!")", outcome<bool>, R"(invalid type: string "esc\u{1b}!", expected a boolean)"},
        {R"("\u007f\u0085")", outcome<bool>, R"(invalid type: string "\u{7f}\u{85}", expected a boolean)"},
        // Printable non-ASCII stays as it is, and a single quote is not escaped.
        {R"("é雪'")", outcome<bool>, R"(invalid type: string "é雪'", expected a boolean)"},

        // Optional: null is absent, anything else must be the inner type.
        {"null", outcome<std::optional<std::uint16_t>>, "ok null"},
        {"8080", outcome<std::optional<std::uint16_t>>, "ok 8080"},
        {"70000", outcome<std::optional<std::uint16_t>>, "invalid value: integer `70000`, expected u16"},
        {R"("x")", outcome<std::optional<std::uint16_t>>, R"(invalid type: string "x", expected u16)"},

        // Lists: an element's error alone, without its position.
        {R"(["a","b"])", outcome<std::vector<std::string>>, R"(ok ["a","b"])"},
        {"[]", outcome<std::vector<std::string>>, "ok []"},
        {"{}", outcome<std::vector<std::string>>, "invalid type: map, expected a sequence"},
        {R"("a")", outcome<std::vector<std::string>>, R"(invalid type: string "a", expected a sequence)"},
        {"null", outcome<std::vector<std::string>>, "invalid type: null, expected a sequence"},
        {R"(["a",1])", outcome<std::vector<std::string>>, "invalid type: integer `1`, expected a string"},
        {"[1,70000]", outcome<std::vector<std::uint16_t>>, "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decode(Json::parse(c.input)), c.expected) << "input: " << c.input;
    }
}

TEST(Decode, ValuesBuiltInMemoryAreDescribedLikeParsedOnes) {
    // A signed value built in code carries the other nlohmann number kind.
    EXPECT_EQ(outcome<std::uint16_t>(Json(std::int64_t{70000})), "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(outcome<std::uint16_t>(Json(std::int64_t{80})), "ok 80");
    EXPECT_EQ(format_unexpected_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(format_unexpected_float(-std::numeric_limits<double>::infinity()), "-inf");
    // Bytes that are not UTF-8 cannot break the quoting.
    EXPECT_EQ(quote_for_error("a\xC3"), "\"a\xEF\xBF\xBD\"");
}

// ---------------------------------------------------------------- records

Sample full_sample() { return Sample{"core", 80, "rack 2", false, {"x", "y"}}; }

TEST(DecodeRecord, ObjectWithEveryFieldIgnoresUnknownKeys) {
    const auto decoded = decode_value<Sample>(Json::parse(
        R"({"name":"core","port":80,"note":"rack 2","enabled":false,"tags":["x","y"],"extra":{"deep":[1]}})"));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, full_sample());
}

TEST(DecodeRecord, AbsentAndNullFieldsTakeTheirDefaults) {
    const auto only_name = decode_record<Sample>(Json::parse(R"({"name":"a"})"));
    ASSERT_TRUE(only_name.ok()) << only_name.error();
    EXPECT_EQ(*only_name, (Sample{"a", 443, std::nullopt, true, {"lan"}}));

    const auto nulls = decode_record<Sample>(Json::parse(R"({"name":"a","port":null,"note":null})"));
    ASSERT_TRUE(nulls.ok()) << nulls.error();
    EXPECT_EQ(nulls->port, 443);
    EXPECT_EQ(nulls->note, std::nullopt);
}

TEST(DecodeRecord, ArrayFormReadsFieldsInDeclarationOrder) {
    const auto full = decode_record<Sample>(Json::parse(R"(["core",80,"rack 2",false,["x","y"]])"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, full_sample());

    // Ends after the optional field: the defaulted tail fills in, and null
    // reads as the default in this form too.
    const auto short_form = decode_record<Sample>(Json::parse(R"(["a",null,null])"));
    ASSERT_TRUE(short_form.ok()) << short_form.error();
    EXPECT_EQ(*short_form, (Sample{"a", 443, std::nullopt, true, {"lan"}}));
}

struct RecordErrorCase {
    std::string input;
    std::string expected;
};

TEST(DecodeRecord, ErrorTexts) {
    const std::vector<RecordErrorCase> cases = {
        {R"({"port":1})", "missing field `name`"},
        // Keys match exactly.
        {R"({"Name":"a"})", "missing field `name`"},
        {R"({"name":"a","enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"name":"a","note":5})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"name":"a","tags":["x",null]})", "invalid type: null, expected a string"},
        // Several bad fields: the first in the object's (sorted) key order.
        {R"({"port":"x","name":1})", "invalid type: integer `1`, expected a string"},
        {"[]", "invalid length 0, expected struct Sample with 5 elements"},
        // The port's default fills in; the optional note has none in this form.
        {R"(["a"])", "invalid length 2, expected struct Sample with 5 elements"},
        {R"(["a",1,null,true,[],"extra"])", "invalid length 6, expected fewer elements in array"},
        // A bad element is found before the surplus.
        {R"(["a","1",null,true,[],"extra"])", R"(invalid type: string "1", expected u16)"},
        {"null", "invalid type: null, expected struct Sample"},
        {R"("core")", R"(invalid type: string "core", expected struct Sample)"},
        {"7", "invalid type: integer `7`, expected struct Sample"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_record<Sample>(Json::parse(c.input));
        ASSERT_FALSE(decoded.ok()) << "input: " << c.input;
        EXPECT_EQ(decoded.error(), c.expected) << "input: " << c.input;
    }
}

TEST(DecodeRecord, NestedRecordErrorsAreReportedAlone) {
    const auto decoded = decode_record<Neighbour>(Json::parse(R"({"ip":"10.0.0.1","samples":[{"name":"a"},{}]})"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), "missing field `name`");
}

TEST(DecodeRecord, BuilderReportsAKeyGivenTwice) {
    // How a reader of JSON text drives the per-field decoders.
    using Builder = RecordBuilder<Sample>;
    Builder builder;
    const auto name = Builder::field_index("name");
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(Builder::field_index("unknown").has_value());
    EXPECT_TRUE(builder.set(*name, Json("a")).ok());
    const auto again = builder.set(*name, Json("b"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "duplicate field `name`");

    const auto port = Builder::field_index("port");
    ASSERT_TRUE(port.has_value());
    const auto bad_port = builder.set(*port, Json(-1));
    ASSERT_FALSE(bad_port.ok());
    EXPECT_EQ(bad_port.error(), "invalid value: integer `-1`, expected u16");
    // A failed field is not taken as given: it can still come later.
    EXPECT_TRUE(builder.set(*port, Json(22)).ok());

    const auto built = std::move(builder).finish_object();
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(*built, (Sample{"a", 22, std::nullopt, true, {"lan"}}));
}

// ---------------------------------------------------------------- encoding

TEST(EncodeRecord, KeysInDeclarationOrderAndAbsentOptionalsAsNull) {
    Sample sample = full_sample();
    sample.note = std::nullopt;
    EXPECT_EQ(to_json_text(encode_record(sample)),
              R"({"name":"core","port":80,"note":null,"enabled":false,"tags":["x","y"]})");
}

TEST(EncodeRecord, OmitsAnAbsentOmittableFieldAndNestsRecords) {
    Neighbour neighbour{"10.0.0.1", std::nullopt, std::nullopt, 2.0, {Sample{"a", 1, "n", true, {}}}};
    EXPECT_EQ(to_json_text(encode_record(neighbour)),
              R"({"ip":"10.0.0.1","mac":null,"lossPercent":2.0,)"
              R"("samples":[{"name":"a","port":1,"note":"n","enabled":true,"tags":[]}]})");
    neighbour.last_seen = 1700000000;
    neighbour.samples.clear();
    EXPECT_EQ(to_json_text(encode_record(neighbour)),
              R"({"ip":"10.0.0.1","lastSeen":1700000000,"mac":null,"lossPercent":2.0,"samples":[]})");
}

TEST(EncodeRecord, NonFiniteDoubleIsNull) {
    const Neighbour neighbour{"h", std::nullopt, std::nullopt, std::numeric_limits<double>::infinity(), {}};
    const OrderedJson encoded = encode_record(neighbour);
    EXPECT_TRUE(encoded.at("lossPercent").is_null());
    EXPECT_EQ(to_json_text(encoded), R"({"ip":"h","mac":null,"lossPercent":null,"samples":[]})");
    EXPECT_TRUE(encode_value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

TEST(EncodeRecord, RoundTripThroughText) {
    const Neighbour original{
        "fe80::1", 42, "aa:bb:cc:dd:ee:ff", 0.1, {full_sample(), Sample{"\"q\"\n", 0, std::nullopt, false, {"é"}}}};
    const auto decoded = decode_record<Neighbour>(Json::parse(to_json_text(encode_record(original))));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, original);
}

// ---------------------------------------------------------------- command arguments

Request request_with(std::string name, const std::string& json_text) {
    return Request{std::move(name), Json::parse(json_text), {}};
}

struct ArgCase {
    std::string command;
    std::string body;  // JSON text
    std::string expected;
};

TEST(DecodeArg, TextsOfEveryOutcome) {
    const std::vector<ArgCase> cases = {
        // Keys no parameter asks for are ignored.
        {"save_config", R"({"config":{"name":"a","port":7},"other":1})", "ok port 7"},
        {"save_config", R"({"config":["a",7,null]})", "ok port 7"},
        {"save_config", R"({"config":["a"]})",
         "invalid args `config` for command `save_config`: "
         "invalid length 2, expected struct Sample with 5 elements"},
        {"save_config", R"({"config":[]})",
         "invalid args `config` for command `save_config`: invalid length 0, expected struct Sample with 5 elements"},
        {"save_config", R"({"config":{"port":1}})",
         "invalid args `config` for command `save_config`: missing field `name`"},
        {"save_config", R"({"Config":{"name":"a"}})",
         "invalid args `config` for command `save_config`: command save_config missing required key config"},
        // A body that is JSON but no object has no keys.
        {"save_config", "[]",
         "invalid args `config` for command `save_config`: command save_config missing required key config"},
        {"save_config", "null",
         "invalid args `config` for command `save_config`: command save_config missing required key config"},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_arg<Sample>(request_with(c.command, c.body), "config");
        const std::string got = decoded ? "ok port " + std::to_string(decoded->port) : decoded.error();
        EXPECT_EQ(got, c.expected) << "body: " << c.body;
    }
}

TEST(DecodeArg, ListOfTexts) {
    const auto missing = decode_arg<std::vector<std::string>>(request_with("set_ping_targets", "{}"), "targets");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `targets` for command `set_ping_targets`: command set_ping_targets missing required key "
              "targets");

    const auto wrong =
        decode_arg<std::vector<std::string>>(request_with("set_ping_targets", R"({"targets":"a"})"), "targets");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(
        wrong.error(),
        R"(invalid args `targets` for command `set_ping_targets`: invalid type: string "a", expected a sequence)");

    const auto good = decode_arg<std::vector<std::string>>(
        request_with("set_ping_targets", R"({"targets":["1.1.1.1","a.example"],"x":null})"), "targets");
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(*good, (std::vector<std::string>{"1.1.1.1", "a.example"}));
}

TEST(DecodeArg, BytesPayloadIsNoValue) {
    const Request request{"discard_downloaded_update", BytesPayload{"\x01\x02"}, {}};
    const auto required = decode_arg<std::string>(request, "cacheId");
    ASSERT_FALSE(required.ok());
    EXPECT_EQ(required.error(),
              "invalid args `cacheId` for command `discard_downloaded_update`: command discard_downloaded_update "
              "expected a value for key cacheId but the IPC call used a bytes payload");
    // Even an optional parameter needs a JSON body.
    const auto optional = decode_optional_arg<std::string>(request, "releaseNotes");
    ASSERT_FALSE(optional.ok());
    EXPECT_EQ(optional.error(),
              "invalid args `releaseNotes` for command `discard_downloaded_update`: command "
              "discard_downloaded_update expected a value for key releaseNotes but the IPC call used a bytes payload");
}

TEST(DecodeArg, OptionalArgumentReadsMissingAndNullAsAbsent) {
    const auto missing = decode_optional_arg<std::string>(request_with("download_update", "{}"), "releaseNotes");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    const auto null =
        decode_optional_arg<std::string>(request_with("download_update", R"({"releaseNotes":null})"), "releaseNotes");
    ASSERT_TRUE(null.ok()) << null.error();
    EXPECT_EQ(*null, std::nullopt);

    const auto given = decode_optional_arg<std::string>(
        request_with("download_update", R"({"releaseNotes":"fixes","latestVersion":"1.2.0"})"), "releaseNotes");
    ASSERT_TRUE(given.ok()) << given.error();
    EXPECT_EQ(*given, "fixes");

    const auto wrong =
        decode_optional_arg<std::string>(request_with("download_update", R"({"releaseNotes":5})"), "releaseNotes");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(
        wrong.error(),
        "invalid args `releaseNotes` for command `download_update`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quorvel
