// One command request from the web view, as the shell hands it over.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "base/json.hpp"

namespace quorvel {

/// The one answer a request gets. ok: `text` is the result's compact JSON
/// (`null` for a command that returns nothing). Not ok: `text` is the plain
/// error text the front end sees as the rejected value.
struct Answer {
    bool ok = false;
    std::string text;

    static Answer success(std::string json_text) { return Answer{true, std::move(json_text)}; }
    static Answer failure(std::string error_text) { return Answer{false, std::move(error_text)}; }
};

/// Answers a request. Called exactly once, from any thread.
using Responder = std::function<void(Answer)>;

/// Raw bytes sent in place of a JSON argument object.
struct BytesPayload {
    std::string bytes;
};

struct Request {
    std::string name;
    std::variant<Json, BytesPayload> body;
    Responder respond;
};

}  // namespace quorvel
