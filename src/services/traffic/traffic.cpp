#include "services/traffic/traffic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "base/clock.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace quorvel::traffic {

namespace {

/// More than the 20 digits of the largest 64-bit counter and its newline.
constexpr std::size_t counter_read_bytes = 32;

}  // namespace

// ---------------------------------------------------------------- pure parts

bool is_loopback_interface(std::string_view name) {
    const auto lower = lower_ascii(name);
    return lower == "lo" || lower == "lo0" || lower.find("loopback") != std::string::npos;
}

bool is_physical_interface(std::string_view name) {
    if (is_loopback_interface(name)) return false;
    const auto lower = lower_ascii(name);
    return std::none_of(virtual_interface_patterns.begin(), virtual_interface_patterns.end(),
                        [&lower](std::string_view pattern) { return lower.find(pattern) != std::string::npos; });
}

std::vector<std::string> aggregate_interfaces(const std::vector<InterfaceCounters>& interfaces) {
    std::vector<std::string> names;
    for (const auto& entry : interfaces) {
        if (is_physical_interface(entry.name)) names.push_back(entry.name);
    }
    if (!names.empty()) return names;
    // Only virtual ones (a container, a VM host without uplink): they are
    // all there is to show.
    for (const auto& entry : interfaces) {
        if (!is_loopback_interface(entry.name)) names.push_back(entry.name);
    }
    return names;
}

PreviousCounters seed_counters(const std::vector<InterfaceCounters>& interfaces) {
    PreviousCounters previous;
    for (const auto& entry : interfaces) previous.insert_or_assign(entry.name, std::pair{entry.rx, entry.tx});
    return previous;
}

std::uint64_t counter_rate(std::uint64_t now, std::uint64_t before, std::uint32_t interval_secs) {
    if (now < before) return 0;
    // Whole seconds: integer division is the exact truncated quotient.
    return (now - before) / std::max<std::uint32_t>(interval_secs, 1);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    return a > largest - b ? largest : a + b;
}

std::optional<TrafficSample> take_sample(PreviousCounters& previous, const std::vector<InterfaceCounters>& interfaces,
                                         std::string_view interface, std::uint32_t interval_secs) {
    const bool all = interface == traffic_all_interfaces;
    std::vector<std::string> summed_names;
    if (all) summed_names = aggregate_interfaces(interfaces);
    std::optional<TrafficSample> sample;
    TrafficSample sums{.interface = std::string(traffic_all_interfaces)};
    bool summed = false;
    for (const auto& entry : interfaces) {
        std::uint64_t rx_rate = 0;
        std::uint64_t tx_rate = 0;
        if (const auto before = previous.find(entry.name); before != previous.end()) {
            rx_rate = counter_rate(entry.rx, before->second.first, interval_secs);
            tx_rate = counter_rate(entry.tx, before->second.second, interval_secs);
        }
        previous.insert_or_assign(entry.name, std::pair{entry.rx, entry.tx});
        if (!all) {
            if (entry.name == interface && !sample) {
                sample = TrafficSample{entry.name, rx_rate, tx_rate, entry.rx, entry.tx};
            }
            continue;
        }
        if (std::find(summed_names.begin(), summed_names.end(), entry.name) == summed_names.end()) continue;
        sums.rx_rate = saturating_add(sums.rx_rate, rx_rate);
        sums.tx_rate = saturating_add(sums.tx_rate, tx_rate);
        sums.rx_total = saturating_add(sums.rx_total, entry.rx);
        sums.tx_total = saturating_add(sums.tx_total, entry.tx);
        summed = true;
    }
    if (all && summed) sample = std::move(sums);
    return sample;
}

// ---------------------------------------------------------------- counters

namespace {

// The counter in `path`, 0 when it cannot be read. A plain read into a
// fixed buffer: this runs for every interface at every pass.
std::uint64_t read_counter(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::array<char, counter_read_bytes> buffer{};
    const auto got = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    if (got <= 0) return 0;
    return leading_decimal_u64(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

// The names of `root`'s entries that are UTF-8, in directory order. A
// missing root reads as no interfaces; a failure part way keeps what was
// listed.
std::vector<std::string> interface_entries(const std::filesystem::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().native();
        if (is_valid_utf8(name)) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

SysfsInterfaceStats::SysfsInterfaceStats(std::filesystem::path root) : m_root(std::move(root)) {}

void SysfsInterfaceStats::refresh() {
    m_interfaces.clear();
    for (std::string& name : interface_entries(m_root)) {
        const auto statistics = m_root / name / "statistics";
        m_interfaces.push_back(InterfaceCounters{
            .name = std::move(name),
            .rx = read_counter(statistics / "rx_bytes"),
            .tx = read_counter(statistics / "tx_bytes"),
        });
    }
}

std::vector<std::string> list_interface_names(const std::filesystem::path& root) {
    std::vector<std::string> names = interface_entries(root);
    if (names.empty()) return names;
    // std::string compares its chars as unsigned bytes: a prefix sorts first.
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), std::string(traffic_all_interfaces));
    return names;
}

// ---------------------------------------------------------------- the monitor

void emit_traffic_update(TaskRun& run, const TrafficSample& sample) {
    const TrafficUpdate update{
        .interface = sample.interface,
        .rx_bytes_per_sec = sample.rx_rate,
        .tx_bytes_per_sec = sample.tx_rate,
        .rx_total = sample.rx_total,
        .tx_total = sample.tx_total,
        .timestamp = now_unix_secs(),
        .task_id = run.id(),
    };
    run.state().traffic_rate.exchange(saturating_add(sample.rx_rate, sample.tx_rate));
    run.emit(traffic_update_event, update);
}

boost::asio::awaitable<void> run_traffic_monitor(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                                 std::uint64_t generation, std::string interface,
                                                 std::uint32_t interval_secs, TrafficMonitorOptions options) {
    TaskRun run(app, std::move(state), TaskKind::Traffic, generation);
    const auto interval = std::max<std::uint32_t>(interval_secs, 1);
    auto& stats = *options.stats;
    stats.refresh();
    auto previous = seed_counters(stats.interfaces());
    while (run.active()) {
        co_await run.sleep(interval * options.second);
        if (!run.active()) break;
        stats.refresh();
        if (auto sample = take_sample(previous, stats.interfaces(), interface, interval)) {
            emit_traffic_update(run, *sample);
        }
    }
    run.finish();
}

}  // namespace quorvel::traffic
