// The one-shot tools through the command table: decoding, the order of the
// checks, and answers that never need the network.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class OneShotCommandsTest : public ::testing::Test {
protected:
    OneShotCommandsTest() : m_runtime(2), m_dispatch(m_runtime) { m_app.states().manage(m_state); }

    Answer send(std::string name, Json arguments) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Request request{std::move(name), std::move(arguments),
                        [promise](Answer answer) { promise->set_value(std::move(answer)); }};
        EXPECT_TRUE(m_dispatch(m_app, std::move(request)));
        EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
        return future.get();
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
    runtime::Runtime m_runtime;
    Dispatcher m_dispatch;
};

TEST_F(OneShotCommandsTest, FailuresAnsweredWithTheirTexts) {
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"dns_query", Json::object(),
         "invalid args `args` for command `dns_query`: command dns_query missing required key args"},
        {"dns_query", Json::object({{"args", Json::object({{"name", "x"}})}}),
         "invalid args `args` for command `dns_query`: missing field `recordType`"},
        // The type is checked before the server.
        {"dns_query", Json::object({{"args", Json::object({{"name", "x"}, {"recordType", "srv"}, {"server", "bad"}})}}),
         "unsupported record type: SRV"},
        {"dns_query", Json::object({{"args", Json::object({{"name", "x"}, {"recordType", "a"}, {"server", " bad "}})}}),
         "invalid server: invalid socket address syntax"},
        {"dns_query",
         Json::object({{"args", Json::object({{"name", "x"}, {"recordType", "a"}, {"server", " 10.0.0.1:99999 "}})}}),
         "invalid server: 10.0.0.1:99999"},
        {"http_probe", Json::object({{"args", Json::object({{"url", "  "}})}}), "empty url"},
        {"http_probe", Json::object({{"args", Json::array()}}),
         "invalid args `args` for command `http_probe`: invalid length 0, expected struct HttpProbeArgs with 3 "
         "elements"},
        {"bandwidth_test", Json::object({{"args", Json::object({{"url", ""}, {"mode", "upload"}})}}), "empty url"},
        {"bandwidth_test", Json::object({{"args", Json::object({{"url", "http://h/"}})}}),
         "invalid args `args` for command `bandwidth_test`: missing field `mode`"},
        {"wake_on_lan", Json::object({{"args", Json::object({{"mac", "00:11"}, {"broadcast", "nonsense"}})}}),
         "invalid MAC (need 6 octets)"},
        {"wake_on_lan", Json::object({{"args", Json::object({{"mac", "001122334455"}, {"broadcast", "h:9"}})}}),
         "invalid broadcast address: invalid socket address syntax"},
        {"wake_on_lan", Json::object({{"args", nullptr}}),
         "invalid args `args` for command `wake_on_lan`: invalid type: null, expected struct WolArgs"},
    };
    for (const auto& c : cases) {
        const auto answer = send(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.text, c.error) << c.command << " " << c.args.dump();
    }
}

TEST_F(OneShotCommandsTest, WakeOnLanAnswersNullOnLoopback) {
    // Port 9 of loopback: nobody listens, the datagram is still taken.
    const auto answer =
        send("wake_on_lan",
             Json::object({{"args", Json::object({{"mac", "00:11:22:33:44:55"}, {"broadcast", "127.0.0.1"}})}}));
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
}

TEST_F(OneShotCommandsTest, InlineAndSpawnedRoads) {
    for (const auto& [name, road] : std::vector<std::pair<std::string_view, Road>>{
             {"dns_query", Road::Spawned},
             {"http_probe", Road::Spawned},
             {"bandwidth_test", Road::Spawned},
             {"wake_on_lan", Road::Inline},
         }) {
        const auto* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->road, road) << name;
    }
}

}  // namespace
}  // namespace quorvel
