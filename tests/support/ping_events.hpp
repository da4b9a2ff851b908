// Reading the ping monitor's events back from a FakeAppHandle.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "services/ping/ping.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

namespace quorvel::testing {

/// The "ping:update" payloads for `target` (of any run when `task_id` is
/// empty), in delivery order.
inline std::vector<Json> ping_updates_for(const shell::FakeAppHandle& app, std::string_view target,
                                          std::string_view task_id = {}) {
    std::vector<Json> out;
    for (const auto& event : app.events_named(ping::update_event)) {
        auto payload = Json::parse(event.payload_json);
        if (payload["target"] != target) continue;
        if (!task_id.empty() && payload["taskId"] != task_id) continue;
        out.push_back(std::move(payload));
    }
    return out;
}

/// Waits until `target` has at least `count` updates (bounded by `limit`).
inline bool wait_ping_updates(const shell::FakeAppHandle& app, std::string_view target, std::size_t count,
                              std::chrono::steady_clock::duration limit, std::string_view task_id = {}) {
    return eventually([&] { return ping_updates_for(app, target, task_id).size() >= count; }, limit);
}

}  // namespace quorvel::testing
