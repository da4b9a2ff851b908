#include "commands/update.hpp"

#include <utility>

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "commands/answers.hpp"
#include "commands/tasks.hpp"
#include "services/update/flow.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view latest_version_key = "latestVersion";
constexpr std::string_view attempt_id_key = "attemptId";
constexpr std::string_view release_notes_key = "releaseNotes";
constexpr std::string_view cache_id_key = "cacheId";

template <typename T>
Answer record_answer(const Result<T>& result) {
    if (!result) return Answer::failure(result.error());
    return value_answer(*result);
}

}  // namespace

boost::asio::awaitable<Answer> check_for_updates_command(shell::AppHandle& app, const Request& request) {
    auto context = update::update_context(app);
    if (!context) co_return app_state_missing(request);
    co_return record_answer(co_await update::check_for_updates(*context->config));
}

boost::asio::awaitable<Answer> download_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update::update_context(app);
    if (!context) co_return app_state_missing(request);
    auto latest_version = decode_arg<std::string>(request, latest_version_key);
    if (!latest_version) co_return Answer::failure(latest_version.error());
    auto attempt_id = decode_arg<std::string>(request, attempt_id_key);
    if (!attempt_id) co_return Answer::failure(attempt_id.error());
    auto notes = decode_optional_arg<std::string>(request, release_notes_key);
    if (!notes) co_return Answer::failure(notes.error());
    update::DownloadRequest download{std::move(*latest_version), std::move(*attempt_id), std::move(*notes)};
    co_return record_answer(co_await update::download_update(app, std::move(*context), std::move(download)));
}

Answer cancel_update_download_command(shell::AppHandle& app, const Request& /*request*/) {
    if (auto pending = app.state<update::PendingUpdateState>()) update::cancel_update_download(*pending);
    return null_answer();
}

Answer get_update_support_command(shell::AppHandle& app, const Request& /*request*/) {
    const auto config = app.state<update::UpdateConfig>();
    const bool supported = config != nullptr && update::updates_supported(*config);
    return Answer::success(supported ? "true" : "false");
}

boost::asio::awaitable<Answer> get_downloaded_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update::update_context(app);
    if (!context) co_return app_state_missing(request);
    co_return record_answer(co_await update::get_downloaded_update(app, std::move(*context)));
}

boost::asio::awaitable<Answer> discard_downloaded_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update::update_context(app);
    if (!context) co_return app_state_missing(request);
    auto cache_id = decode_arg<std::string>(request, cache_id_key);
    if (!cache_id) co_return Answer::failure(cache_id.error());
    co_return answer_from(co_await update::discard_downloaded_update(app, std::move(*context), std::move(*cache_id)));
}

boost::asio::awaitable<Answer> install_downloaded_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update::update_context(app);
    auto state = app.state<AppState>();
    if (!context || !state) co_return app_state_missing(request);
    auto cache_id = decode_arg<std::string>(request, cache_id_key);
    if (!cache_id) co_return Answer::failure(cache_id.error());
    if (!running_task_entries(*state).empty()) co_return Answer::failure("tasks-running");
    co_return answer_from(
        co_await update::install_downloaded_update(app, std::move(*context), std::move(state), std::move(*cache_id)));
}

}  // namespace quorvel::commands
