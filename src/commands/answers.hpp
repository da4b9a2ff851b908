// The two answer shapes the small inline commands share: null, and a value
// encoded as the page reads it (records in field order).
#pragma once

#include "base/answer.hpp"
#include "base/record.hpp"

namespace quorvel::commands {

[[nodiscard]] inline Answer null_answer() { return Answer::success("null"); }

template <typename T>
[[nodiscard]] Answer value_answer(const T& value) {
    return answer_from(Result<OrderedJson>(encode_value(value)));
}

}  // namespace quorvel::commands
