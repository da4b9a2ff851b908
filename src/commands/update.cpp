#include "commands/update.hpp"

#include <chrono>
#include <iostream>
#include <utility>

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "base/text.hpp"
#include "commands/tasks.hpp"
#include "runtime/runtime.hpp"
#include "services/update/version.hpp"
#include "state/app_state.hpp"
#include "state/session.hpp"

namespace quorvel::commands {

namespace {

using update::CacheLoad;
using update::CachedUpdate;
using update::CacheRecord;
using update::DownloadedUpdate;
using update::Downloading;
using update::Idle;
using update::PendingUpdateState;
using update::Ready;
using update::Release;
using update::UpdateConfig;
using update::Updater;

constexpr std::string_view progress_event = "update-download-progress";
constexpr std::string_view latest_version_key = "latestVersion";
constexpr std::string_view attempt_id_key = "attemptId";
constexpr std::string_view release_notes_key = "releaseNotes";
constexpr std::string_view cache_id_key = "cacheId";
constexpr std::uint64_t percent_scale = 100;

struct UpdateContext {
    std::shared_ptr<PendingUpdateState> pending;
    std::shared_ptr<UpdateConfig> config;
};

std::optional<UpdateContext> update_context(shell::AppHandle& app) {
    auto pending = app.state<PendingUpdateState>();
    auto config = app.state<UpdateConfig>();
    if (!pending || !config) return std::nullopt;
    return UpdateContext{std::move(pending), std::move(config)};
}

Result<Updater> build_updater(const UpdateConfig& config) { return Updater::build(config.settings); }

Answer record_answer(const OrderedJson& value) { return answer_from(Result<OrderedJson>(value)); }

/// The feed asked once, on the blocking pool, within the check timeout.
boost::asio::awaitable<Result<std::optional<Release>>> check_with_timeout(const UpdateConfig& config) {
    auto updater = build_updater(config);
    if (!updater) co_return std::move(updater).take_error();
    auto work = [updater = std::move(updater).value()]() -> Result<std::optional<Release>> { return updater.check(); };
    auto checked = co_await runtime::global_runtime().run_blocking(std::move(work));
    if (!checked) {
        if (checked.error() == update::check_timed_out_text) co_return std::move(checked).take_error();
        co_return make_error("Failed to check updates: " + checked.error());
    }
    co_return checked;
}

std::uint64_t unix_millis_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

/// Puts a package back as Ready unless something else took the status.
void restore_ready_update(PendingUpdateState& pending, CacheRecord record, std::shared_ptr<const std::string> package) {
    const std::scoped_lock lock(pending.mutex);
    if (std::holds_alternative<Idle>(pending.status)) pending.status = Ready{std::move(record), std::move(package)};
}

void discard_cache_files(shell::AppHandle& app) {
    if (auto folder = update::update_cache_dir(app)) static_cast<void>(update::delete_update_cache(*folder));
}

}  // namespace

bool valid_attempt_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_ATTEMPT_ID_LEN) return false;
    for (std::size_t at = 0; at < id.size(); ++at) {
        const auto byte = static_cast<unsigned char>(id[at]);
        if (byte < 0x20 || byte == 0x7f) return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xc2 && at + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[at + 1]);
            if (next >= 0x80 && next <= 0x9f) return false;
        }
    }
    return true;
}

std::string release_tag_url(std::string_view base, std::string_view version) {
    return std::string(base) + "/releases/tag/v" + update::normalise_version(version);
}

bool ProgressThrottle::add(std::size_t length, std::optional<std::uint64_t> total) {
    m_downloaded += length;
    std::optional<std::uint64_t> percent;
    if (total) {
        const std::uint64_t scaled =
            m_downloaded > UINT64_MAX / percent_scale ? UINT64_MAX : m_downloaded * percent_scale;
        percent = *total == 0 ? 0 : scaled / *total;
    }
    const std::uint64_t since = m_downloaded >= m_last_emitted ? m_downloaded - m_last_emitted : 0;
    const bool percent_changed = percent != m_last_percent;
    if (!percent_changed && since < PROGRESS_EMIT_BYTES) return false;
    m_last_percent = percent;
    m_last_emitted = m_downloaded;
    return true;
}

// ---------------------------------------------------------------- check

boost::asio::awaitable<Answer> check_for_updates_command(shell::AppHandle& app, const Request& request) {
    auto context = update_context(app);
    if (!context) co_return app_state_missing(request);
    const auto& config = *context->config;
    UpdateCheckResult result;
    result.current_version = config.settings.current_version;
    auto checked = co_await check_with_timeout(config);
    if (!checked) co_return Answer::failure(checked.error());
    if (!*checked) {
        result.latest_version = result.current_version;
        result.release_url = config.release_page_base + "/releases/latest";
    } else {
        const Release& release = **checked;
        result.latest_version = release.version;
        result.update_available = true;
        result.release_notes = release.notes.value_or("");
        result.release_url = release_tag_url(config.release_page_base, release.version);
    }
    co_return record_answer(encode_value(result));
}

// ---------------------------------------------------------------- download

namespace {

struct AttemptEnd {
    std::shared_ptr<update::CancelSignal> signal;
    update::UpdateStatus set_aside;
};

/// Ends a failed attempt: the set-aside status comes back if the status is
/// still this attempt's.
void end_failed_attempt(PendingUpdateState& pending, AttemptEnd& attempt) {
    const std::scoped_lock lock(pending.mutex);
    const auto* downloading = std::get_if<Downloading>(&pending.status);
    if (downloading != nullptr && downloading->cancel_signal == attempt.signal) {
        pending.status = std::move(attempt.set_aside);
    }
}

Result<DownloadedUpdate> write_update_cache(PendingUpdateState& pending, const AttemptEnd& attempt,
                                            const std::filesystem::path& folder, CacheRecord record,
                                            std::shared_ptr<const std::string> package) {
    if (attempt.signal->load()) return make_error(std::string(update::download_cancelled_text));
    if (auto written = update::write_cache_files(folder, record, *package); !written) {
        return std::move(written).take_error();
    }
    const std::scoped_lock lock(pending.mutex);
    const auto* downloading = std::get_if<Downloading>(&pending.status);
    if (downloading == nullptr || downloading->cancel_signal != attempt.signal) {
        return make_error("Update download is no longer current.");
    }
    DownloadedUpdate info = record.info;
    pending.status = Ready{std::move(record), std::move(package)};
    return info;
}

boost::asio::awaitable<Result<DownloadedUpdate>> run_download(shell::AppHandle& app, const UpdateContext& context,
                                                              const AttemptEnd& attempt, std::string latest_version,
                                                              std::string attempt_id,
                                                              std::optional<std::string> notes_argument) {
    auto folder = update::update_cache_dir(app);
    if (!folder) co_return std::move(folder).take_error();
    auto found = co_await check_with_timeout(*context.config);
    if (!found) co_return std::move(found).take_error();
    if (!*found) co_return make_error("No update available.");
    const Release release = std::move(**found);
    if (!update::same_version(release.version, latest_version)) {
        co_return make_error("Update version changed; check for updates again.");
    }
    auto updater = build_updater(*context.config);
    if (!updater) co_return std::move(updater).take_error();

    auto download = [&app, updater = std::move(updater).value(), release, attempt_id,
                     signal = attempt.signal]() -> Result<std::string> {
        if (signal->load()) return make_error(std::string(update::download_cancelled_text));
        ProgressThrottle throttle;
        const update::ChunkCallback on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
            if (!throttle.add(length, total)) return;
            const DownloadProgress progress{throttle.downloaded(), total, attempt_id, release.version};
            static_cast<void>(app.emit_record(progress_event, encode_value(progress)));
        };
        update::DownloadStop stop = update::DownloadStop::None;
        auto bytes = updater.download(release, on_chunk, *signal, stop);
        if (!bytes && stop == update::DownloadStop::None) return make_error("Failed to download update: " + bytes.error());
        return bytes;
    };
    auto package = co_await runtime::global_runtime().run_blocking(std::move(download));
    if (!package) co_return std::move(package).take_error();
    if (attempt.signal->load()) co_return make_error(std::string(update::download_cancelled_text));
    if (package->size() > update::MAX_PACKAGE_BYTES) co_return make_error(std::string(update::package_too_large_text));

    const std::uint64_t length = package->size();
    static_cast<void>(app.emit_record(progress_event,
                                      encode_value(DownloadProgress{length, length, attempt_id, release.version})));
    DownloadedUpdate info;
    info.downloaded_at = unix_millis_now();
    info.cache_id = update::normalise_version(release.version) + "-" + std::to_string(info.downloaded_at);
    info.version = release.version;
    info.release_notes = notes_argument ? *notes_argument : release.notes.value_or("");
    info.release_url = release_tag_url(context.config->release_page_base, release.version);
    CacheRecord record;
    record.package_len = length;
    record.sha256 = update::sha256_hex(*package);
    record.os = std::string(update::cache_os);
    record.arch = std::string(update::cache_arch);
    record.info = info;
    record.raw_json = release.raw;
    auto shared_package = std::make_shared<const std::string>(std::move(package).value());
    auto commit = [&pending = *context.pending, &attempt, folder = *folder, record = std::move(record),
                   shared_package]() mutable {
        return write_update_cache(pending, attempt, folder, std::move(record), shared_package);
    };
    co_return co_await runtime::global_runtime().run_blocking(std::move(commit));
}

}  // namespace

boost::asio::awaitable<Answer> download_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update_context(app);
    if (!context) co_return app_state_missing(request);
    auto latest_version = decode_arg<std::string>(request, latest_version_key);
    if (!latest_version) co_return Answer::failure(latest_version.error());
    auto attempt_id = decode_arg<std::string>(request, attempt_id_key);
    if (!attempt_id) co_return Answer::failure(attempt_id.error());
    auto notes = decode_optional_arg<std::string>(request, release_notes_key);
    if (!notes) co_return Answer::failure(notes.error());
    if (!valid_attempt_id(*attempt_id)) co_return Answer::failure("Invalid download attempt identifier.");

    AttemptEnd attempt{std::make_shared<update::CancelSignal>(false), Idle{}};
    {
        const std::scoped_lock lock(context->pending->mutex);
        if (std::holds_alternative<Downloading>(context->pending->status)) {
            co_return Answer::failure("An update is already downloading.");
        }
        attempt.set_aside = std::exchange(context->pending->status, Downloading{attempt.signal});
    }
    auto result = co_await run_download(app, *context, attempt, std::move(*latest_version), std::move(*attempt_id),
                                        std::move(*notes));
    if (!result) {
        end_failed_attempt(*context->pending, attempt);
        co_return Answer::failure(result.error());
    }
    co_return record_answer(encode_value(*result));
}

Answer cancel_update_download_command(shell::AppHandle& app, const Request& /*request*/) {
    if (auto pending = app.state<PendingUpdateState>()) {
        const std::scoped_lock lock(pending->mutex);
        if (auto* downloading = std::get_if<Downloading>(&pending->status)) downloading->cancel_signal->store(true);
    }
    return Answer::success("null");
}

Answer get_update_support_command(shell::AppHandle& app, const Request& /*request*/) {
    const auto config = app.state<UpdateConfig>();
    const bool supported = config != nullptr && static_cast<bool>(build_updater(*config));
    return Answer::success(supported ? "true" : "false");
}

// ---------------------------------------------------------------- cache

boost::asio::awaitable<Answer> get_downloaded_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update_context(app);
    if (!context) co_return app_state_missing(request);
    {
        const std::scoped_lock lock(context->pending->mutex);
        if (const auto* ready = std::get_if<Ready>(&context->pending->status)) {
            co_return record_answer(encode_value(ready->record.info));
        }
        if (std::holds_alternative<Downloading>(context->pending->status)) co_return Answer::success("null");
    }
    auto folder = update::update_cache_dir(app);
    if (!folder) {
        // Nowhere to look: the reason is told, but there is nothing to delete.
        std::cerr << update::discarded_cache_line(folder.error()) << std::flush;
        co_return Answer::success("null");
    }
    auto load = [folder = *folder, config = context->config]() -> CacheLoad {
        return update::load_cached_update(folder, [&config] { return build_updater(*config); });
    };
    CacheLoad loaded = co_await runtime::global_runtime().run_blocking(std::move(load));
    if (std::holds_alternative<std::monostate>(loaded)) co_return Answer::success("null");
    if (const auto* reason = std::get_if<std::string>(&loaded)) {
        static_cast<void>(update::delete_update_cache(*folder));
        std::cerr << update::discarded_cache_line(*reason) << std::flush;
        co_return Answer::success("null");
    }
    auto& cached = std::get<CachedUpdate>(loaded);
    const std::scoped_lock lock(context->pending->mutex);
    if (!std::holds_alternative<Idle>(context->pending->status)) co_return Answer::success("null");
    const DownloadedUpdate info = cached.record.info;
    context->pending->status =
        Ready{std::move(cached.record), std::make_shared<const std::string>(std::move(cached.package))};
    co_return record_answer(encode_value(info));
}

boost::asio::awaitable<Answer> discard_downloaded_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update_context(app);
    if (!context) co_return app_state_missing(request);
    auto cache_id = decode_arg<std::string>(request, cache_id_key);
    if (!cache_id) co_return Answer::failure(cache_id.error());
    auto folder = update::update_cache_dir(app);
    if (!folder) co_return Answer::failure(folder.error());
    {
        const std::scoped_lock lock(context->pending->mutex);
        auto& status = context->pending->status;
        if (std::holds_alternative<Downloading>(status)) {
            co_return Answer::failure("Cannot discard an update while it is downloading.");
        }
        if (const auto* ready = std::get_if<Ready>(&status)) {
            if (ready->record.info.cache_id != *cache_id) {
                co_return Answer::failure("The ready update does not match the requested package.");
            }
            status = Idle{};
        }
    }
    auto remove = [folder = *folder] { return update::delete_update_cache(folder); };
    co_return answer_from(co_await runtime::global_runtime().run_blocking(std::move(remove)));
}

// ---------------------------------------------------------------- install

boost::asio::awaitable<Answer> install_downloaded_update_command(shell::AppHandle& app, const Request& request) {
    auto context = update_context(app);
    const auto state = app.state<AppState>();
    if (!context || !state) co_return app_state_missing(request);
    auto cache_id = decode_arg<std::string>(request, cache_id_key);
    if (!cache_id) co_return Answer::failure(cache_id.error());
    if (!running_task_entries(*state).empty()) co_return Answer::failure("tasks-running");

    CacheRecord record;
    std::shared_ptr<const std::string> package;
    {
        const std::scoped_lock lock(context->pending->mutex);
        auto& status = context->pending->status;
        if (std::holds_alternative<Idle>(status)) co_return Answer::failure("No update package is ready to install.");
        if (std::holds_alternative<Downloading>(status)) co_return Answer::failure("An update is still downloading.");
        auto& ready = std::get<Ready>(status);
        if (ready.record.info.cache_id != *cache_id) {
            co_return Answer::failure("The ready update does not match the requested package.");
        }
        record = std::move(ready.record);
        package = std::move(ready.package);
        status = Idle{};
    }
    // The session first, through the one writers' lock of session.json.
    static_cast<void>(write_session(app, *state));

    auto install = [config = context->config, raw = record.raw_json, version = record.info.version,
                    package]() -> Result<void> {
        auto updater = build_updater(*config);
        if (!updater) return std::move(updater).take_error();
        auto release = updater->rebuild(raw);
        if (!release) return make_error("Failed to restore cached update: " + release.error());
        if (!*release) return make_error(std::string(update::no_longer_newer_text));
        if (!update::same_version((*release)->version, version)) return make_error(std::string(update::release_mismatch_text));
        if (auto verified = updater->verify(**release, *package); !verified) {
            return make_error("Failed to install update: " + verified.error());
        }
        if (auto installed = updater->install(**release, *package); !installed) {
            return make_error("Failed to install update: " + installed.error());
        }
        return {};
    };
    auto installed = co_await runtime::global_runtime().run_blocking(std::move(install));
    if (installed) {
        app.restart();
        co_return Answer::success("null");  // not reached off the UI thread: the process is replaced
    }
    if (installed.error() == update::no_longer_newer_text) {
        discard_cache_files(app);
        co_return Answer::failure(installed.error());
    }
    restore_ready_update(*context->pending, std::move(record), std::move(package));
    co_return Answer::failure(installed.error());
}

}  // namespace quorvel::commands
