// "wake_on_lan": one magic packet, sent on the UI thread (one short send).
#pragma once

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "wake_on_lan" {args: WolArgs}: null once the system took the packet, or
/// the first error of the MAC, the address or the send.
Answer wake_on_lan_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
