#include "services/wol/wol.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "base/file_descriptor.hpp"

namespace quorvel::wol {
namespace {

constexpr Mac sample{0x00, 0x1e, 0x65, 0xab, 0xcd, 0xef};
constexpr int receive_wait_ms = 2000;

TEST(WolMac, FormsAcceptedAndRefused) {
    struct Case {
        const char* input;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"00:1e:65:ab:cd:ef", true},
        {"00-1E-65-AB-CD-EF", true},
        {"001e.65ab.cdef", true},
        {"001E65abCDEF", true},
        {" 00 1e 65 ab cd ef ", true},
        // Stray letters that are no hex digits are dropped, not refused.
        {"zz00:1e:65:ab:cd:efq", true},
        {"00:1e:65:ab:cd:e", false},     // 11 digits
        {"00:1e:65:ab:cd:ef:0", false},  // 13 digits
        {"00:1e:65:ab:cd:gh", false},    // letters in place of digits
        {"", false},
    };
    for (const auto& c : cases) {
        const auto mac = parse_mac(c.input);
        if (c.accepted) {
            ASSERT_TRUE(mac) << c.input;
            EXPECT_EQ(*mac, sample) << c.input;
        } else {
            ASSERT_FALSE(mac) << c.input;
            EXPECT_EQ(mac.error(), "invalid MAC (need 6 octets)") << c.input;
        }
    }
}

TEST(WolPacket, SyncBytesThenSixteenCopies) {
    const auto packet = magic_packet(sample);
    ASSERT_EQ(packet.size(), 102U);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xff) << i;
    for (std::size_t copy = 0; copy < 16; ++copy) {
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[6 + copy * 6 + i], sample[i]) << copy << "/" << i;
    }
}

TEST(WolTarget, DefaultAddressPortAndBothErrorForms) {
    struct Case {
        std::optional<std::string> input;
        std::string endpoint;  // address:port, or empty for an error
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "255.255.255.255:9", ""},
        {"", "255.255.255.255:9", ""},
        {" \t", "255.255.255.255:9", ""},
        {"10.77.0.255", "10.77.0.255:9", ""},
        {" 10.77.0.255 ", "10.77.0.255:9", ""},
        {"10.77.0.255:7", "10.77.0.255:7", ""},
        {"10.77.0.255:000007", "10.77.0.255:7", ""},  // a port's leading zeros, however many
        {"[fd00::1]:9", "[fd00::1]:9", ""},
        {"wol.example.test", "", "invalid broadcast IP: invalid IPv4 address syntax"},
        {"10.77.0", "", "invalid broadcast IP: invalid IPv4 address syntax"},
        {"fd00::1", "", "invalid broadcast address: invalid socket address syntax"},
        {"10.77.0.255:70000", "", "invalid broadcast address: invalid socket address syntax"},
        {"host:9", "", "invalid broadcast address: invalid socket address syntax"},
        // A NUL does not cut the text short into an address.
        {std::string("10.77.0.255\0", 12), "", "invalid broadcast IP: invalid IPv4 address syntax"},
        {std::string("10.77.0.255\0:7", 14), "", "invalid broadcast address: invalid socket address syntax"},
    };
    for (const auto& c : cases) {
        const auto target = parse_target(c.input);
        const std::string what = c.input.value_or("(absent)");
        if (c.error.empty()) {
            ASSERT_TRUE(target) << what << ": " << target.error();
            const auto address = target->address();
            const std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
            EXPECT_EQ(shown + ":" + std::to_string(target->port()), c.endpoint) << what;
        } else {
            ASSERT_FALSE(target) << what;
            EXPECT_EQ(target.error(), c.error) << what;
        }
    }
}

TEST(WolCommand, MacIsCheckedBeforeTheAddress) {
    const auto sent = wake_on_lan(WolArgs{"00:11", std::string("not an address")});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "invalid MAC (need 6 octets)");
}

TEST(WolCommand, IpV6TargetFailsWithTheSystemText) {
    // The socket is IPv4; the system refuses the IPv6 destination.
    const auto sent = wake_on_lan(WolArgs{"00:1e:65:ab:cd:ef", std::string("[::1]:9")});
    ASSERT_FALSE(sent);
    EXPECT_FALSE(sent.error().empty());
    EXPECT_EQ(sent.error().find("invalid"), std::string::npos) << sent.error();
    EXPECT_TRUE(sent.error().ends_with(" (os error " + std::to_string(EAFNOSUPPORT) + ")")) << sent.error();
}

TEST(WolSend, OneDatagramOfTheMagicPacketArrives) {
    // A receiver on loopback stands in for the sleeping machine.
    const FileDescriptor receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(receiver.valid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);  // NOLINT
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);  // NOLINT
    const auto port = ntohs(address.sin_port);

    const auto sent = wake_on_lan(WolArgs{"00-1e-65-ab-cd-ef", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(sent) << sent.error();

    pollfd ready{receiver.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, receive_wait_ms), 1);
    std::array<std::uint8_t, 256> buffer{};
    const auto received = ::recv(receiver.get(), buffer.data(), buffer.size(), 0);
    ASSERT_EQ(received, 102);
    const auto expected = magic_packet(sample);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    // Exactly one datagram.
    ASSERT_EQ(::poll(&ready, 1, 100), 0);
}

TEST(WolArgs, DecodesWithBroadcastOptional) {
    const auto object = decode_value<WolArgs>(Json::object({{"mac", "00:11:22:33:44:55"}}));
    ASSERT_TRUE(object) << object.error();
    EXPECT_FALSE(object->broadcast);
    const auto array = decode_value<WolArgs>(Json::array({"00:11:22:33:44:55", "10.0.0.255"}));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->broadcast, "10.0.0.255");
    const auto missing = decode_value<WolArgs>(Json::object({{"broadcast", "10.0.0.255"}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `mac`");
}

}  // namespace
}  // namespace quorvel::wol
