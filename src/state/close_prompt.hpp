// The one close prompt that may be outstanding.
#pragma once

#include <atomic>

namespace quorvel {

/// True while "app:close-prompt" has been sent and not yet answered by
/// "resolve_close". Set by the close handler with a compare-and-swap, cleared
/// by "resolve_close", by a failed emission, and whenever the page that would
/// answer goes away (a reload or a dead web process).
// NOLINTNEXTLINE(readability-identifier-naming): the name the close protocol knows it by
inline std::atomic<bool> CLOSE_PROMPT_PENDING{false};

}  // namespace quorvel
