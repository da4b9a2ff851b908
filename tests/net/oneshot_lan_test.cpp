// The one-shot tools against real peers on host "oneshot" of the LAN
// (tests/net/bed.d/oneshot.*): every record type from unbound compared with
// dig's view of the same server, the system-resolver road through the
// namespace's resolv.conf, a server that swallows questions, the HTTP probe
// and the bandwidth test against nginx, and Wake-on-LAN packets caught by a
// listener in another namespace.
#include <gtest/gtest.h>

#include <netdb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "services/bandwidth/bandwidth.hpp"
#include "services/dns/dns.hpp"
#include "services/http_probe/http_probe.hpp"
#include "services/network/dns_message.hpp"
#include "services/wol/wol.hpp"
#include "support/waiting.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::run_task;

// The plan of tests/net/bed.d/oneshot.env.
constexpr std::string_view oneshot = "10.77.0.53";
constexpr std::string_view zone = "oneshot.test";
constexpr std::string_view lan_broadcast = "10.77.0.255";
constexpr std::uint16_t silent_dns_port = 5300;
constexpr std::uint64_t blob_bytes = 16ULL << 20U;
constexpr std::size_t test_workers = 2;
constexpr auto run_limit = 30s;

std::string base_url() { return "http://" + std::string(oneshot); }

// The standard output of a command run through the shell (its words are
// ours, never the network's).
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");  // NOLINT(cert-env33-c): fixed commands of the test
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// dig prints a TXT record as quoted strings with \DDD escapes; the tool
// shows the strings decoded as UTF-8 and joined.
std::string joined_dig_txt(const std::string& line) {
    std::string joined;
    bool quoted = false;
    std::string current;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted) joined += to_valid_utf8(current);
            current.clear();
            quoted = !quoted;
        } else if (quoted && c == '\\' && i + 3 < line.size() &&
                   std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
            current.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 3))));
            i += 3;
        } else if (quoted && c == '\\' && i + 1 < line.size()) {
            current.push_back(line[++i]);
        } else if (quoted) {
            current.push_back(c);
        }
    }
    return joined;
}

// What dig says the server answers (its +short form, TXT joined); -r keeps
// a user's ~/.digrc out of it.
std::vector<std::string> dig(const std::string& server, const std::string& name, const std::string& type) {
    const auto where = server.empty() ? std::string() : " @" + server;
    auto lines = lines_of(output_of("dig -r +short +time=2 +tries=1" + where + " " + name + " " + type));
    if (type == "TXT") {
        for (auto& line : lines) line = joined_dig_txt(line);
    }
    return lines;
}

std::string state_dir() {
    const char* tmp = std::getenv("TMPDIR");    // NOLINT(concurrency-mt-unsafe): read before any thread
    const char* id = std::getenv("QV_NET_ID");  // NOLINT(concurrency-mt-unsafe)
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/quorvel-net-" + (id != nullptr ? id : "");
}

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Request lines nginx logged since `from` lines.
std::vector<std::string> access_log_since(std::size_t from) {
    auto lines = lines_of(file_text(state_dir() + "/oneshot-nginx-access.log"));
    if (from >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
}

std::size_t access_log_size() { return lines_of(file_text(state_dir() + "/oneshot-nginx-access.log")).size(); }

std::uint64_t silent_questions() {
    const char* id = std::getenv("QV_NET_ID");  // NOLINT(concurrency-mt-unsafe)
    const auto text = output_of(std::string("ip netns exec qv") + (id != nullptr ? id : "") +
                                "-oneshot nft list counter inet quorvel_oneshot silent_dns");
    const auto at = text.find("packets ");
    if (at == std::string::npos) return UINT64_MAX;
    return std::stoull(text.substr(at + 8));
}

class OneShotLanTest : public ::testing::Test {
protected:
    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return run_task(m_runtime, std::move(task), run_limit);
    }
    runtime::Runtime m_runtime{test_workers};
};

// ---------------------------------------------------------------- DNS

TEST_F(OneShotLanTest, EveryRecordTypeAsDigSeesIt) {
    const std::string z(zone);
    struct Case {
        std::string name;
        std::string type;
        std::string first;  // what the first record must be, beyond agreeing with dig
    };
    const std::vector<Case> cases = {
        {"www." + z, "a", std::string(oneshot)},
        {"www." + z, "AAAA", "fd00:77::53"},
        {"alias." + z, "CNAME", "chain." + z + "."},
        {z, "MX", "10 mail." + z + "."},
        {z, "NS", "ns1." + z + "."},
        {"53.0.77.10.in-addr.arpa", "PTR", "www." + z + "."},
        {z, "SOA", "ns1." + z + ". admin." + z + ". 2026122701 3600 600 86400 60"},
        {"txt." + z, "TXT", "v=spf1 -all"},
        // Invalid UTF-8 in a string shows as U+FFFD.
        {"badtxt." + z, "TXT",
         "caf\xc3\xa9 \xef\xbf\xbd"
         "bad"},
        // The chain and its end, in the server's order.
        {"alias." + z, "A", "chain." + z + "."},
    };
    for (const auto& c : cases) {
        dns_query::DnsQueryArgs args{c.name, c.type, " " + std::string(oneshot) + " "};
        const auto result = run(dns_query::dns_query(std::move(args)));
        ASSERT_TRUE(result) << c.name << " " << c.type << ": " << result.error();
        EXPECT_EQ(result->records, dig(std::string(oneshot), c.name, unicode_upper(c.type))) << c.name << " " << c.type;
        ASSERT_FALSE(result->records.empty()) << c.name;
        EXPECT_EQ(result->records.front(), c.first) << c.name << " " << c.type;
        EXPECT_EQ(result->ttl, 300U) << c.name;
        EXPECT_EQ(result->name, c.name);
        EXPECT_LT(result->latency_ms, 1000U);
    }
}

TEST_F(OneShotLanTest, AnswerWithoutRecordsOfTheTypeIsAnError) {
    dns_query::DnsQueryArgs args{"www." + std::string(zone), "MX", std::string(oneshot) + ":53"};
    const auto result = run(dns_query::dns_query(std::move(args)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "DNS server returned answer with no data");
    dns_query::DnsQueryArgs missing{"nobody." + std::string(zone), "A", std::string(oneshot)};
    const auto none = run(dns_query::dns_query(std::move(missing)));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Domain name not found");
}

TEST_F(OneShotLanTest, SystemResolverRoadThroughResolvConf) {
    // No server: the namespace's resolv.conf names the router's dnsmasq.
    for (const std::optional<std::string>& server : {std::optional<std::string>{}, std::optional<std::string>{"  "}}) {
        dns_query::DnsQueryArgs args{"web.lan.test", "A", server};
        const auto result = run(dns_query::dns_query(std::move(args)));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->records, dig("", "web.lan.test", "A"));
        EXPECT_EQ(result->records, std::vector<std::string>{std::string(lan::web)});
    }
    // The router knows nothing of the oneshot zone.
    dns_query::DnsQueryArgs args{"www." + std::string(zone), "A", std::nullopt};
    EXPECT_FALSE(run(dns_query::dns_query(std::move(args))));
}

// The system configuration's roads that need a resolv.conf of their own:
// the test runs in a mount namespace of its own whose /etc/resolv.conf is
// that file, so that nothing else in the bed sees it. The test starts
// itself there and checks inside; outside it only checks that the inner run
// passed.
constexpr const char* own_resolv_conf_flag = "QV_ONESHOT_OWN_RESOLV_CONF";

bool inside_own_resolv_conf() {
    return std::getenv(own_resolv_conf_flag) != nullptr;  // NOLINT(concurrency-mt-unsafe): read before any query
}

// Runs `test` of this binary again with `resolv_conf` as /etc/resolv.conf.
void rerun_with_resolv_conf(const std::string& test, const std::string& resolv_conf) {
    const auto conf = state_dir() + "/oneshot-" + test + "-resolv.conf";
    {
        std::ofstream file(conf);
        file << resolv_conf;
    }
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto status = std::system(("unshare -m --propagation private sh -c 'mount --bind " + conf +
                                     " /etc/resolv.conf && exec env " + own_resolv_conf_flag + "=1 " + self +
                                     " --gtest_brief=1 --gtest_filter=OneShotLanTest." + test + "'")
                                        .c_str());  // NOLINT(cert-env33-c): fixed command of the test
    EXPECT_EQ(status, 0) << "the run in its own mount namespace failed";
}

TEST_F(OneShotLanTest, SystemRoadAppliesTheSearchList) {
    if (!inside_own_resolv_conf()) {
        rerun_with_resolv_conf("SystemRoadAppliesTheSearchList",
                               "search " + std::string(zone) + "\nnameserver " + std::string(oneshot) + "\n");
        return;
    }
    // A single label: the search list makes it www.oneshot.test.
    dns_query::DnsQueryArgs args{"www", "A", std::nullopt};
    const auto result = run(dns_query::dns_query(std::move(args)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->records, std::vector<std::string>{std::string(oneshot)});
    EXPECT_EQ(result->name, "www");
}

// dig's status line for one question to `server` ("" for resolv.conf's).
std::string dig_status(const std::string& server, const std::string& name) {
    const auto where = server.empty() ? std::string() : " @" + server;
    const auto text = output_of("dig +time=2 +tries=1" + where + " " + name + " A");
    const auto at = text.find("status: ");
    if (at == std::string::npos) return "no answer";
    return text.substr(at + 8, text.find(',', at) - at - 8);
}

// The SERVFAIL peer, and the router's dnsmasq (no upstream: REFUSED for
// every name outside lan.test). Each answers at once: the error is theirs,
// not a failure to reach them.
constexpr std::string_view servfail_server = "10.77.0.54";
const std::string servfail_text = "the server answered SERVFAIL (server failure)";
const std::string refused_text = "the server answered REFUSED (query refused)";

TEST_F(OneShotLanTest, AnsweredErrorsAreNamedOnTheNamedServerRoad) {
    const std::string name = "www." + std::string(zone);
    struct Case {
        std::string_view server;
        std::string dig;
        std::string text;
    };
    for (const auto& c : {Case{servfail_server, "SERVFAIL", servfail_text}, Case{lan::router, "REFUSED", refused_text}}) {
        ASSERT_EQ(dig_status(std::string(c.server), name), c.dig) << "the peer at " << c.server;
        const auto result = run(dns_query::dns_query({name, "A", std::string(c.server)}));
        ASSERT_FALSE(result) << c.server;
        EXPECT_EQ(result.error(), c.text);
    }
}

TEST_F(OneShotLanTest, AnsweredErrorsAreNamedOnTheSystemRoad) {
    const std::string name = "www." + std::string(zone);
    if (!inside_own_resolv_conf()) {
        // The bed's resolv.conf names the router's dnsmasq.
        ASSERT_EQ(dig_status("", name), "REFUSED");
        const auto refused = run(dns_query::dns_query({name, "A", std::nullopt}));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), refused_text);
        rerun_with_resolv_conf("AnsweredErrorsAreNamedOnTheSystemRoad",
                               "nameserver " + std::string(servfail_server) + "\n");
        return;
    }
    ASSERT_EQ(dig_status("", name), "SERVFAIL");
    const auto result = run(dns_query::dns_query({name, "A", std::nullopt}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), servfail_text);
}

TEST_F(OneShotLanTest, SystemRoadFailsOverFromAnAnsweredErrorToTheNextServer) {
    // Naming the first server's error must not cost the answer of the
    // second, which the C library's resolver would have asked.
    if (!inside_own_resolv_conf()) {
        rerun_with_resolv_conf("SystemRoadFailsOverFromAnAnsweredErrorToTheNextServer",
                               "nameserver " + std::string(servfail_server) + "\nnameserver " + std::string(oneshot) +
                                   "\n");
        return;
    }
    const auto result = run(dns_query::dns_query({"www." + std::string(zone), "A", std::nullopt}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->records, std::vector<std::string>{std::string(oneshot)});
}

TEST_F(OneShotLanTest, SilentServerTimesOutAfterTwoEqualAttempts) {
    const auto before = silent_questions();
    ASSERT_NE(before, UINT64_MAX) << "no counter on the oneshot host";
    dns_query::QueryPlan plan;
    plan.server = network::DnsServer{boost::asio::ip::make_address(std::string(oneshot)), silent_dns_port};
    plan.timeout = 500ms;
    plan.attempts = dns_query::server_attempts;
    const auto started = std::chrono::steady_clock::now();
    const auto result = run(dns_query::run_query({"www.oneshot.test", "A", std::nullopt}, {"A", dns::type_a}, plan));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Timeout while contacting DNS servers");
    EXPECT_EQ(silent_questions() - before, 2U);
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 1500ms + lan::slack);
}

TEST_F(OneShotLanTest, NamedServerWaitsFiveSecondsTwice) {
    // The command's own bounds, end to end: 2 x 5 s, not a doubled 5 + 10.
    const auto before = silent_questions();
    const auto started = std::chrono::steady_clock::now();
    dns_query::DnsQueryArgs args{"www.oneshot.test", "A", std::string(oneshot) + ":" + std::to_string(silent_dns_port)};
    const auto result = run(dns_query::dns_query(std::move(args)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Timeout while contacting DNS servers");
    EXPECT_EQ(silent_questions() - before, 2U);
    EXPECT_GE(took, 2 * dns_query::server_timeout - 100ms);
    EXPECT_LT(took, 2 * dns_query::server_timeout + lan::slack + 500ms);
}

// ---------------------------------------------------------------- HTTP probe

TEST_F(OneShotLanTest, ProbeGetHeadAndStatuses) {
    // nginx's own error page: its length as curl counts it (-q: no ~/.curlrc).
    const auto not_found_length =
        std::stoull(output_of("curl -q -s -o /dev/null -w '%{size_download}' " + base_url() + "/missing"));
    const auto logged = access_log_size();
    struct Case {
        std::string path;
        std::string method;
        std::string sent;  // the request nginx logged
        std::uint16_t status;
        bool ok;
        std::optional<std::uint64_t> length;
    };
    const std::vector<Case> cases = {
        {"/ok", "get", "GET /ok ", 200, true, 6},
        {"/blob", " Head ", "HEAD /blob ", 200, true, blob_bytes},
        {"/missing", "GET", "GET /missing ", 404, false, not_found_length},
        {"/chunked", "GET", "GET /chunked ", 200, true, std::nullopt},
        {"/ok", "put", "GET /ok ", 200, true, 6},
        {"/post-only", "post", "POST /post-only ", 200, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = run(http_probe::http_probe({"  " + base_url() + c.path + " ", c.method, 4000}));
        ASSERT_TRUE(result) << c.path << ": " << result.error();
        EXPECT_EQ(result->url, base_url() + c.path);
        EXPECT_EQ(result->final_url, base_url() + c.path);
        EXPECT_EQ(result->status, c.status) << c.path;
        EXPECT_EQ(result->ok, c.ok) << c.path;
        EXPECT_EQ(result->content_length, c.length) << c.path;
        EXPECT_GT(result->ttfb_ms, 0.0);
        EXPECT_EQ(result->ttfb_ms, result->total_ms);
    }
    ASSERT_TRUE(testing::eventually([&] { return access_log_since(logged).size() == cases.size(); }, 2s));
    const auto log = access_log_since(logged);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NE(log[i].find("\"" + cases[i].sent), std::string::npos) << log[i];
        EXPECT_NE(log[i].find("\"Quorvel/0.1\""), std::string::npos) << log[i];
    }
}

TEST_F(OneShotLanTest, ProbeFollowsFiveRedirectsAndNoMore) {
    const auto five = run(http_probe::http_probe({base_url() + "/r5", "GET", 4000}));
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->status, 200);
    EXPECT_EQ(five->final_url, base_url() + "/r0");
    EXPECT_EQ(five->url, base_url() + "/r5");
    const auto six = run(http_probe::http_probe({base_url() + "/r6", "GET", 4000}));
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().find("Maximum (5) redirects followed"), std::string::npos) << six.error();
}

TEST_F(OneShotLanTest, ProbeRefusesOtherSchemesAndUntrustedCertificates) {
    const auto file = run(http_probe::http_probe({"file:///etc/hostname", "GET", 2000}));
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("not supported"), std::string::npos) << file.error();
    const auto redirected = run(http_probe::http_probe({base_url() + "/to-file", "GET", 2000}));
    ASSERT_FALSE(redirected);
    EXPECT_NE(redirected.error().find("file"), std::string::npos) << redirected.error();
    // nginx's certificate is its own: verification refuses it.
    const auto tls = run(http_probe::http_probe({"https://" + std::string(oneshot) + "/ok", "GET", 2000}));
    ASSERT_FALSE(tls);
    EXPECT_NE(tls.error().find("certificate"), std::string::npos) << tls.error();
}

// The timeout of a probe and of a bandwidth test covers the name's
// resolution: with a resolver that never answers, each ends with curl's own
// timeout while the system resolver still waits (it gives up only after
// mute_resolver_wait), not when the resolver gives up. A system lookup of
// the same name, started first, is the witness: it must still be waiting
// when both answered. Run in a mount namespace whose /etc/resolv.conf names
// the mute address, like the search-list test above.
constexpr const char* mute_resolver_flag = "QV_ONESHOT_MUTE_RESOLVER";
constexpr std::string_view mute_resolver = "10.77.0.55";
constexpr int mute_resolver_wait_s = 8;  // resolv.conf timeout, one attempt

TEST_F(OneShotLanTest, ProbeAndBandwidthTimeoutsCoverTheNameResolution) {
    if (std::getenv(mute_resolver_flag) == nullptr) {  // NOLINT(concurrency-mt-unsafe): read before any query
        const auto conf = state_dir() + "/oneshot-mute-resolv.conf";
        {
            std::ofstream file(conf);
            file << "nameserver " << mute_resolver << "\noptions timeout:" << mute_resolver_wait_s
                 << " attempts:1\n";
        }
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const auto status = std::system(
            ("unshare -m --propagation private sh -c 'mount --bind " + conf + " /etc/resolv.conf && exec env " +
             mute_resolver_flag + "=1 " + self +
             " --gtest_brief=1 --gtest_filter=OneShotLanTest.ProbeAndBandwidthTimeoutsCoverTheNameResolution'")
                .c_str());  // NOLINT(cert-env33-c): fixed command of the test
        EXPECT_EQ(status, 0) << "the run in its own mount namespace failed";
        return;
    }
    const std::string name = "www.mute.test";
    std::atomic<bool> resolver_asked{false};
    std::atomic<bool> resolver_gave_up{false};
    std::thread witness([&] {
        addrinfo* found = nullptr;
        resolver_asked = true;
        const int code = ::getaddrinfo(name.c_str(), "80", nullptr, &found);
        if (code == 0) ::freeaddrinfo(found);
        resolver_gave_up = true;
    });
    ASSERT_TRUE(testing::eventually([&] { return resolver_asked.load(); })) << "the witness never started";
    const auto probed = run(http_probe::http_probe({"http://" + name + "/ok", "GET", 500}));
    const auto measured = run(bandwidth::bandwidth_test({"http://" + name + "/blob", "download", 0, 3}));
    EXPECT_FALSE(resolver_gave_up) << "an answer waited for the system resolver to give up";
    witness.join();
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().starts_with("Resolving timed out after")) << probed.error();
    ASSERT_FALSE(measured);
    EXPECT_TRUE(measured.error().starts_with("Resolving timed out after")) << measured.error();
}

// ---------------------------------------------------------------- bandwidth

TEST_F(OneShotLanTest, DownloadUpToTheLimitOrTheEnd) {
    const auto partial = run(bandwidth::bandwidth_test({base_url() + "/blob", "download", 1ULL << 20U, 10}));
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_GE(partial->bytes, 1ULL << 20U);
    EXPECT_LT(partial->bytes, (1ULL << 20U) + (1ULL << 16U));
    EXPECT_EQ(partial->mode, "download");
    const auto whole = run(bandwidth::bandwidth_test({base_url() + "/blob", "Upload", 64ULL << 20U, 10}));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->mode, "download");
    EXPECT_EQ(whole->bytes, blob_bytes);
    EXPECT_GT(whole->bytes_per_sec, 0U);
    EXPECT_GE(whole->elapsed_secs, 0.001);
}

TEST_F(OneShotLanTest, DownloadRefusesStatusesOutsideSuccess) {
    struct Case {
        std::string path;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{{"/missing", "HTTP 404"}, {"/r1", "HTTP 302"}}) {
        const auto result = run(bandwidth::bandwidth_test({base_url() + c.path, "download", 0, 5}));
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(OneShotLanTest, UploadAcceptedRetriedWithPostOrRejected) {
    const auto logged = access_log_size();
    const auto put = run(bandwidth::bandwidth_test({base_url() + "/put", "upload", 1ULL << 20U, 10}));
    ASSERT_TRUE(put) << put.error();
    EXPECT_EQ(put->mode, "upload");
    EXPECT_EQ(put->bytes, 1ULL << 20U);
    EXPECT_EQ(std::filesystem::file_size(state_dir() + "/oneshot-www/put"), 1ULL << 20U);

    const auto post = run(bandwidth::bandwidth_test({base_url() + "/post-only", "upload", 0, 10}));
    ASSERT_TRUE(post) << post.error();
    EXPECT_EQ(post->bytes, 65536U);

    struct Case {
        std::string path;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{{"/post-missing", "upload rejected (HTTP 404)"},
                                           {"/tiny-limit", "upload rejected (HTTP 413)"}}) {
        const auto result = run(bandwidth::bandwidth_test({base_url() + c.path, "upload", 0, 10}));
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error(), c.error);
    }
    ASSERT_TRUE(testing::eventually([&] { return access_log_since(logged).size() == 6; }, 2s));
    const auto log = access_log_since(logged);
    const std::vector<std::string> requests = {"\"PUT /put ",          "\"PUT /post-only ",     "\"POST /post-only ",
                                               "\"PUT /post-missing ", "\"POST /post-missing ", "\"PUT /tiny-limit "};
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_NE(log[i].find(requests[i]), std::string::npos) << log[i];
}

// ---------------------------------------------------------------- Wake-on-LAN

TEST_F(OneShotLanTest, MagicPacketReachesTheListener) {
    const auto log_path = state_dir() + "/oneshot-wol.log";
    const auto before = lines_of(file_text(log_path)).size();
    // The LAN's broadcast, the host itself with the port named, and the
    // default limited broadcast: sent from the scanner's namespace, it
    // leaves by the bed's own link and nowhere else.
    ASSERT_TRUE(wol::wake_on_lan({"02-00-00-00-00-53", std::string(lan_broadcast)}));
    ASSERT_TRUE(wol::wake_on_lan({"0200.0000.0053", std::string(oneshot) + ":9"}));
    ASSERT_TRUE(wol::wake_on_lan({"020000000053", std::nullopt}));
    ASSERT_TRUE(testing::eventually([&] { return lines_of(file_text(log_path)).size() == before + 3; }, 3s));
    const auto packet = wol::magic_packet({0x02, 0x00, 0x00, 0x00, 0x00, 0x53});
    std::string hex;
    for (const auto byte : packet) {
        static constexpr char digits[] = "0123456789abcdef";
        hex.push_back(digits[byte >> 4U]);
        hex.push_back(digits[byte & 0x0fU]);
    }
    const auto lines = lines_of(file_text(log_path));
    for (std::size_t i = before; i < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(lan::scanner) + " " + hex);
}

}  // namespace
}  // namespace quorvel
