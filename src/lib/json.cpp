#include "lib/json.hpp"

namespace quorvel {

namespace {

constexpr auto replace_invalid = nlohmann::detail::error_handler_t::replace;
constexpr int compact = -1;
constexpr int pretty_indent = 2;

}  // namespace

std::string to_json_text(const Json& value) { return value.dump(compact, ' ', false, replace_invalid); }

std::string to_json_text(const OrderedJson& value) { return value.dump(compact, ' ', false, replace_invalid); }

std::string to_pretty_json_text(const OrderedJson& value) {
    return value.dump(pretty_indent, ' ', false, replace_invalid);
}

std::string to_valid_utf8(std::string_view bytes) {
    // Round-trip through the serialiser's replacing mode, then strip the quotes
    // and undo the JSON escaping by parsing the string back.
    const std::string quoted = Json(std::string(bytes)).dump(compact, ' ', false, replace_invalid);
    return Json::parse(quoted).get<std::string>();
}

}  // namespace quorvel
