// The answer helpers every command body shares: how a result becomes the
// one answer of a request, and the answer of a command whose shared state
// was never registered.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/request.hpp"
#include "base/result.hpp"

namespace quorvel {

[[nodiscard]] Answer answer_from(const Result<void>& result);
[[nodiscard]] Answer answer_from(const Result<OrderedJson>& result);
[[nodiscard]] Answer answer_from(const Result<Json>& result);

/// The text of a shell-supplied parameter that is not registered (cannot
/// happen once start-up has run; kept for the one place that looks it up).
[[nodiscard]] std::string state_not_managed_text(std::string_view field, std::string_view command);

/// The answer of a command over AppState when no AppState is registered:
/// state_not_managed_text("state", the command's name).
[[nodiscard]] Answer app_state_missing(const Request& request);

}  // namespace quorvel
