#include "services/update/updater.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/hex.hpp"
#include "runtime/runtime.hpp"
#include "services/http/transfer.hpp"
#include "services/update/digest.hpp"
#include "services/update/minisign.hpp"
#include "services/update/version.hpp"

namespace quorvel::update {

namespace {

constexpr long max_redirects = 5;
constexpr auto connect_timeout = std::chrono::seconds(15);
constexpr auto no_overall_timeout = std::chrono::milliseconds(0);
constexpr std::size_t elf_header_bytes = 20;
constexpr unsigned char elf_class_64 = 2;
constexpr unsigned char elf_little_endian = 1;
constexpr unsigned elf_machine_x86_64 = 62;
// Byte offsets in the ELF header: the class and data encoding of e_ident,
// then e_machine (16 bits, little-endian here).
constexpr std::size_t elf_class_at = 4;
constexpr std::size_t elf_data_at = 5;
constexpr std::size_t elf_machine_at = 18;
constexpr std::string_view user_agent = "quorvel-updater";
constexpr std::string_view accept_package = "Accept: application/octet-stream";
constexpr mode_t executable_fallback_mode = 0755;
constexpr std::string_view not_a_program_text = "the package is no x86-64 Linux program";

std::string status_text(std::uint16_t status) { return "the server answered HTTP " + std::to_string(status); }

// One consumer of the pieces, on a thread of its own, behind a bounded
// queue: a slow consumer (a slow disk) slows the transfer down instead of
// filling the memory.
class Lane {
public:
    using Piece = std::shared_ptr<const std::string>;
    explicit Lane(std::function<void(const std::string&)> consume) : m_consume(std::move(consume)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Lane() { close(); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    void push(const Piece& piece) {
        std::unique_lock lock(m_mutex);
        // The lane's thread always moves on, so this wait ends.
        m_changed.wait(lock, [this] { return m_queued < queue_limit_bytes; });
        const bool was_empty = m_queue.empty();
        m_queue.push_back(piece);
        m_queued += piece->size();
        lock.unlock();
        if (was_empty) m_changed.notify_all();
    }

    /// Drains the queue and ends the thread.
    void close() {
        {
            const std::scoped_lock lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static constexpr std::size_t queue_limit_bytes = std::size_t{8} << 20;

    void run() {
        for (;;) {
            Piece piece;
            bool was_full = false;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
                if (m_queue.empty()) return;  // closed and drained
                piece = std::move(m_queue.front());
                m_queue.pop_front();
                was_full = m_queued >= queue_limit_bytes;
                m_queued -= piece->size();
            }
            if (was_full) m_changed.notify_all();
            m_consume(*piece);
        }
    }

    std::function<void(const std::string&)> m_consume;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_queue;  // under m_mutex
    std::size_t m_queued = 0;   // under m_mutex
    bool m_closed = false;      // under m_mutex
    std::thread m_thread;
};

// Takes the pieces off the HTTP worker, which goes back to the socket at
// once: one lane keeps them (in memory and through the writer), one takes
// the SHA-256, one the BLAKE2b-512 of a prehashed signature, side by side.
class Gatherer {
public:
    struct Gathered {
        std::string bytes;
        std::string sha256;
        std::optional<Blake2b512> prehash;
    };

    Gatherer(PieceWriter write, bool prehashed, std::optional<std::uint64_t> total)
        : m_write(std::move(write)), m_sha256(StreamDigest::Kind::Sha256) {
        if (total) m_bytes.reserve(static_cast<std::size_t>(*total));
        m_lanes.push_back(std::make_unique<Lane>([this](const std::string& piece) { keep(piece); }));
        m_lanes.push_back(std::make_unique<Lane>([this](const std::string& piece) { m_sha256.update(piece); }));
        if (prehashed) {
            m_blake2b.emplace(StreamDigest::Kind::Blake2b);
            m_lanes.push_back(std::make_unique<Lane>([this](const std::string& piece) { m_blake2b->update(piece); }));
        }
    }
    ~Gatherer() { close(); }
    Gatherer(const Gatherer&) = delete;
    Gatherer& operator=(const Gatherer&) = delete;

    /// Queues `piece` on every lane; false once the writer has failed.
    bool push(std::string_view piece) {
        if (m_failed) return false;
        const auto shared = std::make_shared<const std::string>(piece);
        for (const auto& lane : m_lanes) lane->push(shared);
        return true;
    }

    /// Waits for the lanes to drain: the package, or the writer's error.
    Result<Gathered> finish() {
        close();
        if (m_failed) return make_error(m_error);
        Gathered gathered;
        gathered.bytes = std::move(m_bytes);
        gathered.sha256 = encode_hex(m_sha256.finish());
        if (m_blake2b) {
            const std::string digest = m_blake2b->finish();
            Blake2b512 prehash{};
            std::copy_n(digest.begin(), std::min(digest.size(), prehash.size()), prehash.begin());
            gathered.prehash = prehash;
        }
        return gathered;
    }

private:
    void close() {
        for (const auto& lane : m_lanes) lane->close();
    }

    // The keeping lane's thread alone touches m_bytes, m_write and m_error
    // until close() has joined it.
    void keep(const std::string& piece) {
        if (m_failed) return;
        m_bytes.append(piece);
        if (!m_write) return;
        if (auto written = m_write(piece); !written) {
            m_error = written.error();
            m_failed = true;
        }
    }

    PieceWriter m_write;
    std::string m_bytes;
    StreamDigest m_sha256;
    std::optional<StreamDigest> m_blake2b;
    std::string m_error;
    std::atomic<bool> m_failed{false};
    std::vector<std::unique_ptr<Lane>> m_lanes;  // last: the lanes end before what they touch
};

// One GET of the feed or the package, gathered within a limit. Shared with
// the hooks, which run on the HTTP worker and may outlive the waiter.
struct Receiving {
    std::uint64_t limit = 0;
    std::shared_ptr<const CancelSignal> cancel;
    ChunkCallback on_chunk;
    // A package goes through a gatherer made at its head; the feed stays in `body`.
    bool gather = false;
    bool prehashed = false;
    PieceWriter write;
    std::shared_ptr<Gatherer> gatherer;
    std::uint16_t status = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    std::string body;
    DownloadStop stop = DownloadStop::None;

    [[nodiscard]] bool cancelled() const { return cancel && cancel->load(); }
};

http::TransferOptions transfer_options(const UpdaterSettings& settings) {
    http::TransferOptions options;
    options.protocols = http::https_only;
    options.ca_file = settings.ca_file;
    options.connect_timeout = connect_timeout;
    return options;
}

// The hooks of a receiving transfer: redirects followed, a failing status
// or an announced length over the limit stop at the head, the body kept.
Result<void> receive_into(http::Transfer& transfer, const std::shared_ptr<Receiving>& receiving) {
    if (auto following = transfer.follow_redirects(max_redirects); !following) return following;
    transfer.on_head = [receiving](const http::ResponseHead& head, http::Clock::time_point) {
        if (head.is_redirect()) return http::Flow::Continue;
        receiving->status = head.status;
        if (!http::is_success_status(head.status)) return http::Flow::Stop;
        receiving->total = head.exact_length();
        if (receiving->total && *receiving->total > receiving->limit) {
            // A larger announced length is refused before its body is taken.
            receiving->stop = DownloadStop::TooLarge;
            return http::Flow::Stop;
        }
        if (receiving->gather) {
            receiving->gatherer = std::make_shared<Gatherer>(receiving->write, receiving->prehashed, receiving->total);
        }
        return http::Flow::Continue;
    };
    transfer.on_body = [receiving](std::string_view piece) {
        if (receiving->cancelled()) {
            receiving->stop = DownloadStop::Cancelled;
            return http::Flow::Stop;
        }
        if (receiving->received + piece.size() > receiving->limit) {
            receiving->stop = DownloadStop::TooLarge;
            return http::Flow::Stop;
        }
        receiving->received += piece.size();
        if (receiving->gatherer) {
            if (!receiving->gatherer->push(piece)) {
                receiving->stop = DownloadStop::Refused;
                return http::Flow::Stop;
            }
        } else {
            receiving->body.append(piece);
        }
        if (receiving->on_chunk) receiving->on_chunk(piece.size(), receiving->total);
        return http::Flow::Continue;
    };
    // A cancel ends a stalled transfer too: nothing else runs while no byte comes.
    transfer.on_progress = [receiving] {
        if (!receiving->cancelled()) return http::Flow::Continue;
        receiving->stop = DownloadStop::Cancelled;
        return http::Flow::Stop;
    };
    return {};
}

const OrderedJson* member(const OrderedJson& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<long> positive_decimal(std::string_view text) {
    long value = 0;
    if (!all_digits(text)) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// ".{executable_name}.update-": what every temporary file of an install
// of `executable_name` starts with.
std::string install_temporary_prefix(std::string_view executable_name) {
    return "." + std::string(executable_name) + "." + std::string(install_temporary_tag) + "-";
}

// The pid in `name` when it is `prefix` then "{pid}" or "{pid}-{n}".
std::optional<long> temporary_pid_after(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    const auto rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    const auto pid = positive_decimal(rest.substr(0, dash));
    if (!pid || (dash != std::string_view::npos && !all_digits(rest.substr(dash + 1)))) return std::nullopt;
    return pid;
}

}  // namespace

// ---------------------------------------------------------------- pure helpers

Result<OrderedJson> parse_feed_body(std::string_view body) {
    if (body.size() > max_feed_bytes) return make_error("the release description is larger than 1 MiB");
    OrderedJson raw = OrderedJson::parse(body.begin(), body.end(), nullptr, false);
    if (raw.is_discarded() || !raw.is_object()) return make_error("the release description is no JSON object");
    return raw;
}

Result<std::optional<Release>> release_from_description(const OrderedJson& raw, std::string_view current_version) {
    const OrderedJson* version = member(raw, "version");
    if (version == nullptr || !version->is_string()) return make_error("the release description has no version");
    const auto& version_text = version->get_ref<const std::string&>();
    if (!parse_version(normalise_version(version_text))) {
        return make_error("the release version is no semantic version: " + version_text);
    }
    if (!is_newer_version(version_text, current_version)) return std::optional<Release>{};

    const OrderedJson* platforms = member(raw, "platforms");
    const OrderedJson* platform = platforms == nullptr ? nullptr : member(*platforms, update_target);
    if (platform == nullptr) return make_error("the release has no package for " + std::string(update_target));
    const OrderedJson* url = member(*platform, "url");
    const OrderedJson* signature = member(*platform, "signature");
    if (url == nullptr || !url->is_string() || !url->get_ref<const std::string&>().starts_with("https://")) {
        return make_error("the release's package address is no https address");
    }
    if (signature == nullptr || !signature->is_string() || signature->get_ref<const std::string&>().empty()) {
        return make_error("the release's package has no signature");
    }
    Release release;
    release.version = version_text;
    if (const OrderedJson* notes = member(raw, "notes"); notes != nullptr && notes->is_string()) {
        release.notes = notes->get<std::string>();
    }
    release.raw = raw;
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    return std::optional<Release>(std::move(release));
}

bool is_x86_64_elf(std::string_view bytes) {
    if (bytes.size() < elf_header_bytes || !bytes.starts_with("\x7f" "ELF")) return false;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned machine = byte(elf_machine_at) | (static_cast<unsigned>(byte(elf_machine_at + 1)) << 8);
    return byte(elf_class_at) == elf_class_64 && byte(elf_data_at) == elf_little_endian &&
           machine == elf_machine_x86_64;
}

Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
    AtomicWriteOptions options;
    options.mode = executable_fallback_mode;
    options.drop_set_id_bits = true;
    options.require_regular_target = true;
    options.temporary_tag = install_temporary_tag;
    return write_file_atomically(target, bytes, options);
}

std::optional<long> install_temporary_pid(std::string_view name, std::string_view executable_name) {
    if (executable_name.empty()) return std::nullopt;
    return temporary_pid_after(name, install_temporary_prefix(executable_name));
}

std::size_t remove_install_leftovers(const std::filesystem::path& executable) {
    auto directory = executable.parent_path();
    if (directory.empty()) directory = ".";
    const std::string executable_name = executable.filename().string();
    if (executable_name.empty()) return 0;  // no name: no install of it left anything
    // The same prefix for every entry: made once.
    const std::string prefix = install_temporary_prefix(executable_name);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return 0;
    std::size_t removed = 0;
    const long own_pid = ::getpid();
    // A directory holds a bounded number of entries; readdir ends the loop.
    while (const dirent* entry = ::readdir(listing)) {
        const auto pid = temporary_pid_after(entry->d_name, prefix);
        if (!pid || *pid == own_pid) continue;
        // An install of another instance may be writing it right now.
        if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM) continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

// ---------------------------------------------------------------- Updater

Result<Updater> Updater::build(UpdaterSettings settings) {
    if (settings.public_key.empty()) return make_error("Updates are not configured: this build has no update key.");
    if (auto key = parse_public_key(settings.public_key); !key) {
        return make_error("The update key of this build is unusable: " + key.error());
    }
    if (!settings.endpoint.starts_with("https://")) return make_error("The update feed is no https address.");
    return Updater(std::move(settings));
}

boost::asio::awaitable<Result<std::optional<Release>>> Updater::check() const {
    auto created = http::Transfer::create(m_settings.endpoint, std::string(user_agent), m_settings.check_timeout,
                                          transfer_options(m_settings));
    if (!created) co_return std::move(created).take_error();
    auto transfer = std::move(created).value();
    auto receiving = std::make_shared<Receiving>();
    receiving->limit = max_feed_bytes;
    if (auto receiving_set = receive_into(*transfer, receiving); !receiving_set) {
        co_return std::move(receiving_set).take_error();
    }
    auto outcome = co_await http::perform(transfer);
    if (!outcome && transfer->timed_out()) co_return make_error(std::string(check_timed_out_text));
    if (!outcome) co_return std::move(outcome).take_error();
    if (receiving->stop == DownloadStop::TooLarge) co_return make_error("the release description is larger than 1 MiB");
    if (!http::is_success_status(receiving->status)) co_return make_error(status_text(receiving->status));
    auto raw = parse_feed_body(receiving->body);
    if (!raw) co_return std::move(raw).take_error();
    co_return release_from_description(*raw, m_settings.current_version);
}

boost::asio::awaitable<Result<Package>> Updater::download(Release release, ChunkCallback on_chunk, PieceWriter write,
                                                          std::shared_ptr<const CancelSignal> cancel,
                                                          DownloadStop& stop) const {
    auto options = transfer_options(m_settings);
    options.headers = {std::string(accept_package)};
    options.low_speed_bytes_per_s = low_speed_bytes_per_s;
    options.low_speed_time = m_settings.low_speed_window;
    auto created = http::Transfer::create(release.url, std::string(user_agent), no_overall_timeout, options);
    if (!created) co_return std::move(created).take_error();
    auto transfer = std::move(created).value();
    auto receiving = std::make_shared<Receiving>();
    receiving->limit = m_settings.max_package_bytes;
    receiving->cancel = std::move(cancel);
    receiving->on_chunk = std::move(on_chunk);
    receiving->gather = true;
    receiving->prehashed = signature_is_prehashed(release.signature);
    receiving->write = std::move(write);
    if (auto receiving_set = receive_into(*transfer, receiving); !receiving_set) {
        co_return std::move(receiving_set).take_error();
    }
    auto outcome = co_await http::perform(transfer);
    // The hooks are done: the gatherer is this task's alone now. Its
    // backlog (a few MiB at most) drains off the runtime's threads.
    // (GCC 12: the awaitable is named first; awaited inside a condition or
    // an argument list, its temporaries are destroyed twice.)
    const auto gatherer = std::exchange(receiving->gatherer, nullptr);
    std::optional<Result<Gatherer::Gathered>> gathered;
    if (gatherer) {
        auto finishing = runtime::global_runtime().run_blocking([gatherer] { return gatherer->finish(); });
        auto finished = co_await std::move(finishing);
        gathered.emplace(std::move(finished));
    }
    stop = receiving->stop;
    if (stop == DownloadStop::Cancelled) co_return make_error(std::string(download_cancelled_text));
    if (stop == DownloadStop::TooLarge) co_return make_error(std::string(package_too_large_text));
    if (gathered && !*gathered) {
        stop = DownloadStop::Refused;
        co_return std::move(*gathered).take_error();
    }
    if (!outcome) co_return std::move(outcome).take_error();
    if (!http::is_success_status(receiving->status)) co_return make_error(status_text(receiving->status));
    if (!gathered) co_return make_error("the server sent no package");
    Package package;
    package.bytes = std::move((*gathered)->bytes);
    package.sha256 = std::move((*gathered)->sha256);
    const Blake2b512* prehash = (*gathered)->prehash ? &*(*gathered)->prehash : nullptr;
    if (auto verified = verify_package(m_settings.public_key, release.signature, package.bytes, release.version, prehash);
        !verified) {
        co_return std::move(verified).take_error();
    }
    co_return package;
}

Result<std::optional<Release>> Updater::rebuild(const OrderedJson& raw) const {
    return release_from_description(raw, m_settings.current_version);
}

Result<void> Updater::verify(const Release& release, std::string_view package) const {
    return verify_package(m_settings.public_key, release.signature, package, release.version);
}

Result<void> Updater::install(const Release& release, std::string_view package) const {
    // The platform check first: a package that is no program of ours says
    // so, whatever its signature.
    if (!is_x86_64_elf(package)) return make_error(std::string(not_a_program_text));
    if (auto verified = verify(release, package); !verified) return verified;
    return install_verified(package);
}

Result<void> Updater::install_verified(std::string_view package) const {
    if (!is_x86_64_elf(package)) return make_error(std::string(not_a_program_text));
    return replace_executable(m_settings.executable, package);
}

}  // namespace quorvel::update
