// The self-update's shared state: idle, one download attempt under way, or
// a verified package ready in memory (its files also in the cache).
//
// A download attempt is named by its cancel signal's allocation: whoever
// finishes an attempt checks that the status still holds that very signal,
// so a later attempt's status is never overwritten by an earlier one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "services/update/cache.hpp"

namespace quorvel::update {

struct Idle {};
struct Downloading {
    std::shared_ptr<CancelSignal> cancel_signal;
};
struct Ready {
    CacheRecord record;
    std::shared_ptr<const std::string> package;
};
using UpdateStatus = std::variant<Idle, Downloading, Ready>;

/// Everything the update commands need besides the status: the component's
/// settings and the release page.
struct UpdateConfig {
    UpdaterSettings settings;
    std::string release_page_base;  // https://host/owner/name
};

struct PendingUpdateState {
    /// Held only to read or replace the status, never across a wait.
    std::mutex mutex;
    UpdateStatus status = Idle{};
};

}  // namespace quorvel::update
