#include "services/update/flow.hpp"

#include <chrono>
#include <iostream>
#include <utility>

#include "runtime/runtime.hpp"
#include "services/update/version.hpp"
#include "state/session.hpp"

namespace quorvel::update {

namespace {

constexpr std::uint64_t percent_scale = 100;
// The control characters an attempt id may not hold: C0 below the space,
// DEL, and C1 (U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F).
constexpr unsigned char first_printable_byte = 0x20;
constexpr unsigned char delete_byte = 0x7f;
constexpr unsigned char c1_lead_byte = 0xc2;
constexpr unsigned char c1_first_second_byte = 0x80;
constexpr unsigned char c1_last_second_byte = 0x9f;
constexpr std::string_view no_longer_current_text = "Update download is no longer current.";

Result<Updater> build_updater(const UpdateConfig& config) { return Updater::build(config.settings); }

/// The feed asked once, within the check timeout.
boost::asio::awaitable<Result<std::optional<Release>>> check_with_timeout(const Updater& updater) {
    auto checked = co_await updater.check();
    if (!checked) {
        if (checked.error() == check_timed_out_text) co_return std::move(checked).take_error();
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
    if (auto folder = update_cache_dir(app)) static_cast<void>(delete_update_cache(*folder));
}

void emit_progress(shell::AppHandle& app, const DownloadProgress& progress) {
    static_cast<void>(app.emit_record(progress_event, encode_value(progress)));
}

struct Attempt {
    std::shared_ptr<CancelSignal> signal;
    UpdateStatus set_aside;
};

/// Ends a failed attempt: the set-aside status comes back if the status is
/// still this attempt's.
void end_failed_attempt(PendingUpdateState& pending, Attempt& attempt) {
    const std::scoped_lock lock(pending.mutex);
    const auto* downloading = std::get_if<Downloading>(&pending.status);
    if (downloading != nullptr && downloading->cancel_signal == attempt.signal) {
        pending.status = std::move(attempt.set_aside);
    }
}

/// The commit: the record written and both files renamed into place, then
/// Ready if the status is still this attempt's.
Result<DownloadedUpdate> write_update_cache(PendingUpdateState& pending, const std::shared_ptr<CancelSignal>& signal,
                                            PackageWriter& writer, const std::filesystem::path& folder,
                                            CacheRecord record, std::shared_ptr<const std::string> package) {
    if (signal->load()) {
        writer.discard();
        return make_error(std::string(download_cancelled_text));
    }
    if (auto written = commit_cache_files(folder, record); !written) return std::move(written).take_error();
    const std::scoped_lock lock(pending.mutex);
    const auto* downloading = std::get_if<Downloading>(&pending.status);
    if (downloading == nullptr || downloading->cancel_signal != signal) {
        return make_error(std::string(no_longer_current_text));
    }
    DownloadedUpdate info = record.info;
    pending.status = Ready{std::move(record), std::move(package)};
    return info;
}

// What the progress callback keeps between pieces; it runs on the HTTP
// worker, one piece after the other.
struct Progress {
    shell::AppHandle* app = nullptr;
    std::string attempt_id;
    std::string version;
    ProgressThrottle throttle;
};

boost::asio::awaitable<Result<DownloadedUpdate>> run_attempt(shell::AppHandle& app, const UpdateContext& context,
                                                             const Attempt& attempt, DownloadRequest request) {
    auto folder = update_cache_dir(app);
    if (!folder) co_return std::move(folder).take_error();
    auto updater = build_updater(*context.config);
    if (!updater) co_return std::move(updater).take_error();
    auto found = co_await check_with_timeout(*updater);
    if (!found) co_return std::move(found).take_error();
    if (!*found) co_return make_error("No update available.");
    const Release release = std::move(**found);
    if (!same_version(release.version, request.latest_version)) {
        co_return make_error("Update version changed; check for updates again.");
    }
    // A cancel during the check: no byte is fetched.
    if (attempt.signal->load()) co_return make_error(std::string(download_cancelled_text));

    auto opened = PackageWriter::open(*folder);
    if (!opened) co_return std::move(opened).take_error();
    auto writer = std::make_shared<PackageWriter>(std::move(opened).value());
    auto progress = std::make_shared<Progress>();
    progress->app = &app;
    progress->attempt_id = request.attempt_id;
    progress->version = release.version;
    ChunkCallback on_chunk = [progress](std::size_t length, std::optional<std::uint64_t> total) {
        if (!progress->throttle.add(length, total)) return;
        emit_progress(*progress->app,
                      {progress->throttle.downloaded(), total, progress->attempt_id, progress->version});
    };
    PieceWriter write = [writer](std::string_view piece) { return writer->append(piece); };
    DownloadStop stop = DownloadStop::None;
    auto downloading = updater->download(release, std::move(on_chunk), std::move(write), attempt.signal, stop);
    auto package = co_await std::move(downloading);
    const auto fail = [&](std::string text) {
        writer->discard();
        return make_error(std::move(text));
    };
    if (!package) {
        if (stop == DownloadStop::None) co_return fail("Failed to download update: " + package.error());
        co_return fail(package.error());
    }
    if (attempt.signal->load()) co_return fail(std::string(download_cancelled_text));
    if (package->bytes.size() > MAX_PACKAGE_BYTES) co_return fail(std::string(package_too_large_text));
    if (auto closed = writer->finish(); !closed) co_return fail(closed.error());

    const std::uint64_t length = package->bytes.size();
    emit_progress(app, {length, length, request.attempt_id, release.version});
    DownloadedUpdate info;
    info.downloaded_at = unix_millis_now();
    info.cache_id = normalise_version(release.version) + "-" + std::to_string(info.downloaded_at);
    info.version = release.version;
    info.release_notes = request.release_notes ? *request.release_notes : release.notes.value_or("");
    info.release_url = release_tag_url(context.config->release_page_base, release.version);
    CacheRecord record;
    record.package_len = length;
    record.sha256 = std::move(package->sha256);
    record.os = std::string(cache_os);
    record.arch = std::string(cache_arch);
    record.info = info;
    record.raw_json = release.raw;
    auto shared_package = std::make_shared<const std::string>(std::move(package->bytes));
    auto commit = [pending = context.pending, signal = attempt.signal, writer, folder = *folder,
                   record = std::move(record), shared_package]() mutable {
        return write_update_cache(*pending, signal, *writer, folder, std::move(record), shared_package);
    };
    co_return co_await runtime::global_runtime().run_blocking(std::move(commit));
}

}  // namespace

bool updates_supported(const UpdateConfig& config) { return static_cast<bool>(build_updater(config)); }

// ---------------------------------------------------------------- pure helpers

bool valid_attempt_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_ATTEMPT_ID_LEN) return false;
    for (std::size_t at = 0; at < id.size(); ++at) {
        const auto byte = static_cast<unsigned char>(id[at]);
        if (byte < first_printable_byte || byte == delete_byte) return false;
        if (byte == c1_lead_byte && at + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[at + 1]);
            if (next >= c1_first_second_byte && next <= c1_last_second_byte) return false;
        }
    }
    return true;
}

std::string release_tag_url(std::string_view base, std::string_view version) {
    return std::string(base) + "/releases/tag/v" + normalise_version(version);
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

// ---------------------------------------------------------------- the flow

std::optional<UpdateContext> update_context(shell::AppHandle& app) {
    auto pending = app.state<PendingUpdateState>();
    auto config = app.state<UpdateConfig>();
    if (!pending || !config) return std::nullopt;
    return UpdateContext{std::move(pending), std::move(config)};
}

boost::asio::awaitable<Result<UpdateCheckResult>> check_for_updates(const UpdateConfig& config) {
    UpdateCheckResult result;
    result.current_version = config.settings.current_version;
    auto updater = build_updater(config);
    if (!updater) co_return std::move(updater).take_error();
    auto checked = co_await check_with_timeout(*updater);
    if (!checked) co_return std::move(checked).take_error();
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
    co_return result;
}

boost::asio::awaitable<Result<DownloadedUpdate>> download_update(shell::AppHandle& app, UpdateContext context,
                                                                DownloadRequest request) {
    if (!valid_attempt_id(request.attempt_id)) co_return make_error("Invalid download attempt identifier.");
    Attempt attempt{std::make_shared<CancelSignal>(false), Idle{}};
    {
        const std::scoped_lock lock(context.pending->mutex);
        if (std::holds_alternative<Downloading>(context.pending->status)) {
            co_return make_error("An update is already downloading.");
        }
        attempt.set_aside = std::exchange(context.pending->status, Downloading{attempt.signal});
    }
    auto result = co_await run_attempt(app, context, attempt, std::move(request));
    if (!result) end_failed_attempt(*context.pending, attempt);
    co_return result;
}

void cancel_update_download(PendingUpdateState& pending) {
    const std::scoped_lock lock(pending.mutex);
    if (auto* downloading = std::get_if<Downloading>(&pending.status)) downloading->cancel_signal->store(true);
}

boost::asio::awaitable<Result<std::optional<DownloadedUpdate>>> get_downloaded_update(shell::AppHandle& app,
                                                                                     UpdateContext context) {
    using Answer = std::optional<DownloadedUpdate>;
    {
        const std::scoped_lock lock(context.pending->mutex);
        if (const auto* ready = std::get_if<Ready>(&context.pending->status)) co_return Answer(ready->record.info);
        if (std::holds_alternative<Downloading>(context.pending->status)) co_return Answer();
    }
    auto folder = update_cache_dir(app);
    if (!folder) {
        // Nowhere to look: the reason is told, but there is nothing to delete.
        std::cerr << discarded_cache_line(folder.error()) << std::flush;
        co_return Answer();
    }
    auto load = [folder = *folder, config = context.config]() -> CacheLoad {
        return load_cached_update(folder, [&config] { return build_updater(*config); });
    };
    CacheLoad loaded = co_await runtime::global_runtime().run_blocking(std::move(load));
    if (std::holds_alternative<std::monostate>(loaded)) co_return Answer();
    if (const auto* reason = std::get_if<std::string>(&loaded)) {
        static_cast<void>(delete_update_cache(*folder));
        std::cerr << discarded_cache_line(*reason) << std::flush;
        co_return Answer();
    }
    auto& cached = std::get<CachedUpdate>(loaded);
    const std::scoped_lock lock(context.pending->mutex);
    if (!std::holds_alternative<Idle>(context.pending->status)) co_return Answer();
    DownloadedUpdate info = cached.record.info;
    context.pending->status =
        Ready{std::move(cached.record), std::make_shared<const std::string>(std::move(cached.package))};
    co_return Answer(std::move(info));
}

boost::asio::awaitable<Result<void>> discard_downloaded_update(shell::AppHandle& app, UpdateContext context,
                                                               std::string cache_id) {
    auto folder = update_cache_dir(app);
    if (!folder) co_return std::move(folder).take_error();
    {
        const std::scoped_lock lock(context.pending->mutex);
        auto& status = context.pending->status;
        if (std::holds_alternative<Downloading>(status)) {
            co_return make_error("Cannot discard an update while it is downloading.");
        }
        if (const auto* ready = std::get_if<Ready>(&status)) {
            if (ready->record.info.cache_id != cache_id) {
                co_return make_error("The ready update does not match the requested package.");
            }
            status = Idle{};
        }
    }
    auto remove = [folder = *folder] { return delete_update_cache(folder); };
    co_return co_await runtime::global_runtime().run_blocking(std::move(remove));
}

boost::asio::awaitable<Result<void>> install_downloaded_update(shell::AppHandle& app, UpdateContext context,
                                                               std::shared_ptr<AppState> state,
                                                               std::string cache_id) {
    CacheRecord record;
    std::shared_ptr<const std::string> package;
    {
        const std::scoped_lock lock(context.pending->mutex);
        auto& status = context.pending->status;
        if (std::holds_alternative<Idle>(status)) co_return make_error("No update package is ready to install.");
        if (std::holds_alternative<Downloading>(status)) co_return make_error("An update is still downloading.");
        auto& ready = std::get<Ready>(status);
        if (ready.record.info.cache_id != cache_id) {
            co_return make_error("The ready update does not match the requested package.");
        }
        record = std::move(ready.record);
        package = std::move(ready.package);
        status = Idle{};
    }
    // The session first, through the one writers' lock of session.json.
    static_cast<void>(write_session(app, *state));

    auto install = [config = context.config, raw = record.raw_json, version = record.info.version,
                    package]() -> Result<void> {
        auto updater = build_updater(*config);
        if (!updater) return std::move(updater).take_error();
        auto release = updater->rebuild(raw);
        if (!release) return make_error("Failed to restore cached update: " + release.error());
        if (!*release) return make_error(std::string(no_longer_newer_text));
        if (!same_version((*release)->version, version)) return make_error(std::string(release_mismatch_text));
        if (auto verified = updater->verify(**release, *package); !verified) {
            return make_error("Failed to install update: " + verified.error());
        }
        if (auto installed = updater->install_verified(*package); !installed) {
            return make_error("Failed to install update: " + installed.error());
        }
        return {};
    };
    auto installed = co_await runtime::global_runtime().run_blocking(std::move(install));
    if (installed) {
        app.restart();
        co_return installed;  // not reached off the UI thread: the process is replaced
    }
    if (installed.error() == no_longer_newer_text) {
        discard_cache_files(app);
        co_return installed;
    }
    restore_ready_update(*context.pending, std::move(record), std::move(package));
    co_return installed;
}

}  // namespace quorvel::update
