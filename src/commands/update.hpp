// The six self-update commands: check the feed, download with progress and
// cancel into the verified cache, offer or discard the cached package, and
// install it followed by a restart. Each decodes its arguments and answers;
// the flow itself is services/update/flow.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

[[nodiscard]] boost::asio::awaitable<Answer> check_for_updates_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> get_downloaded_update_command(shell::AppHandle& app,
                                                                        const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> download_update_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer cancel_update_download_command(shell::AppHandle& app, const Request& request);
/// Whether this build takes updates at all: true when it carries a usable
/// update key and an https feed, so that a check can be made. The settings
/// offer the update choices only then.
[[nodiscard]] Answer get_update_support_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> discard_downloaded_update_command(shell::AppHandle& app,
                                                                            const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> install_downloaded_update_command(shell::AppHandle& app,
                                                                            const Request& request);

}  // namespace quorvel::commands
