#include "services/update/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/atomic_file.hpp"
#include "base/file_descriptor.hpp"
#include "services/update/minisign.hpp"
#include "services/update/version.hpp"

namespace quorvel::update {

namespace {

constexpr long max_redirects = 5;
constexpr long connect_timeout_ms = 15'000;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;
constexpr mode_t permission_bits = 07777;
constexpr std::size_t elf_header_bytes = 20;
constexpr unsigned char elf_class_64 = 2;
constexpr unsigned char elf_little_endian = 1;
constexpr unsigned elf_machine_x86_64 = 62;
constexpr std::string_view user_agent = "quorvel-updater";

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// One GET, its body gathered within a limit; cancellable.
struct Transfer {
    std::string body;
    std::uint64_t limit = 0;
    const std::atomic<bool>* cancel = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    CURL* handle = nullptr;
    DownloadStop stop = DownloadStop::None;
    bool counted_total = false;
    std::optional<std::uint64_t> total;
};

std::optional<std::uint64_t> announced_length(CURL* handle) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.cancel != nullptr && transfer.cancel->load()) {
        transfer.stop = DownloadStop::Cancelled;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.counted_total) {
        transfer.counted_total = true;
        transfer.total = announced_length(transfer.handle);
        // A larger announced length is refused before its body is taken.
        if (transfer.total && *transfer.total > transfer.limit) {
            transfer.stop = DownloadStop::TooLarge;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (transfer.body.size() + length > transfer.limit) {
        transfer.stop = DownloadStop::TooLarge;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body.append(data, length);
    if (transfer.on_chunk != nullptr && *transfer.on_chunk) (*transfer.on_chunk)(length, transfer.total);
    return length;
}

// Called often even while nothing arrives, so a cancel ends a stalled
// transfer too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel != nullptr && transfer.cancel->load()) {
        transfer.stop = DownloadStop::Cancelled;
        return 1;
    }
    return 0;
}

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string error;
};

Fetched fetch(const UpdaterSettings& settings, const std::string& url, Transfer& transfer,
              std::optional<std::chrono::milliseconds> timeout, const char* accept) {
    init_curl_once();
    CurlHandle handle(curl_easy_init());
    if (!handle) return {CURLE_FAILED_INIT, 0, "cannot start a transfer"};
    transfer.handle = handle.get();
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    HeaderList headers;
    if (accept != nullptr) headers.reset(curl_slist_append(nullptr, accept));
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(user_agent).c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    if (timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    Fetched fetched;
    fetched.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.error = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl_easy_strerror(fetched.code);
    transfer.handle = nullptr;
    return fetched;
}

std::string status_text(long status) { return "the server answered HTTP " + std::to_string(status); }

const OrderedJson* member(const OrderedJson& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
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
    const unsigned machine = byte(18) | (static_cast<unsigned>(byte(19)) << 8);
    return byte(4) == elf_class_64 && byte(5) == elf_little_endian && machine == elf_machine_x86_64;
}

Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) return make_error(os_error_text(errno));
    if (!S_ISREG(existing.st_mode)) return make_error(os_error_text(EINVAL));
    const mode_t mode = existing.st_mode & permission_bits & ~set_id_bits;
    auto directory = target.parent_path();
    if (directory.empty()) directory = ".";
    const auto temporary = directory / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()));
    ::unlink(temporary.c_str());  // a left-over of an earlier try of this process id
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return make_error(os_error_text(errno));
    const auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return make_error(os_error_text(error));
    };
    // The umask may have taken bits the old file had.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) return fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) static_cast<void>(::fsync(dir.get()));  // the rename is done; only durability is at stake
    return {};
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

Result<std::optional<Release>> Updater::check() const {
    Transfer transfer;
    transfer.limit = max_feed_bytes;
    const auto fetched = fetch(m_settings, m_settings.endpoint, transfer, m_settings.check_timeout, nullptr);
    if (fetched.code == CURLE_OPERATION_TIMEDOUT) return make_error(std::string(check_timed_out_text));
    if (transfer.stop == DownloadStop::TooLarge) return make_error("the release description is larger than 1 MiB");
    if (fetched.code != CURLE_OK) return make_error(fetched.error);
    if (fetched.status < 200 || fetched.status > 299) return make_error(status_text(fetched.status));
    auto raw = parse_feed_body(transfer.body);
    if (!raw) return std::move(raw).take_error();
    return release_from_description(*raw, m_settings.current_version);
}

Result<std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk,
                                      const std::atomic<bool>& cancel, DownloadStop& stop) const {
    Transfer transfer;
    transfer.limit = m_settings.max_package_bytes;
    transfer.cancel = &cancel;
    transfer.on_chunk = &on_chunk;
    const auto fetched = fetch(m_settings, release.url, transfer, std::nullopt, "Accept: application/octet-stream");
    stop = transfer.stop;
    if (transfer.stop == DownloadStop::Cancelled) return make_error(std::string(download_cancelled_text));
    if (transfer.stop == DownloadStop::TooLarge) return make_error(std::string(package_too_large_text));
    if (fetched.code != CURLE_OK) return make_error(fetched.error);
    if (fetched.status < 200 || fetched.status > 299) return make_error(status_text(fetched.status));
    if (auto verified = verify(release, transfer.body); !verified) return std::move(verified).take_error();
    return std::move(transfer.body);
}

Result<std::optional<Release>> Updater::rebuild(const OrderedJson& raw) const {
    return release_from_description(raw, m_settings.current_version);
}

Result<void> Updater::verify(const Release& release, std::string_view package) const {
    return verify_package(m_settings.public_key, release.signature, package, release.version);
}

Result<void> Updater::install(const Release& release, std::string_view package) const {
    if (!is_x86_64_elf(package)) return make_error("the package is no x86-64 Linux program");
    if (auto verified = verify(release, package); !verified) return verified;
    return replace_executable(m_settings.executable, package);
}

}  // namespace quorvel::update
