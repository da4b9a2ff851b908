// The ICMP client: one socket (datagram ICMP where the user's group may use
// it, else raw) shared by every echo, one receive loop matching replies to
// their waiters by destination, identifier and sequence, and the round trip
// read from the kernel's packet stamps where it gives them.
#include "services/network/network.hpp"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/file_descriptor.hpp"
#include "base/os_error.hpp"
#include "runtime/parked_handler.hpp"
#include "runtime/reply_cell.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::network {

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

/// Messages read per wake of a receive loop before it waits again, so one
/// flooded socket cannot hold a worker thread for ever.
constexpr int max_reads_per_wake = 64;
/// Larger than any reply we accept: IP header with options, ICMP header,
/// quoted header and payload.
constexpr std::size_t receive_buffer_bytes = 2048;
constexpr std::size_t control_buffer_bytes = 512;

using runtime::ReplyCell;
using runtime::wait_for;

WallTime wall_time(const timespec& stamp) {
    return std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
}

WallTime wall_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return wall_time(now);
}

// The kernel's stamp on a received message: SCM_TIMESTAMPNS, or the
// software stamp of SCM_TIMESTAMPING (its first entry).
std::optional<WallTime> kernel_stamp(msghdr& message) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) continue;
        if (header->cmsg_type != SCM_TIMESTAMPNS && header->cmsg_type != SCM_TIMESTAMPING) continue;
        timespec stamp{};
        if (header->cmsg_len < CMSG_LEN(sizeof stamp)) continue;
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        if (stamp.tv_sec == 0 && stamp.tv_nsec == 0) continue;
        return wall_time(stamp);
    }
    return std::nullopt;
}

sockaddr_in to_sockaddr(const asio::ip::address_v4& address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address.to_uint());
    return out;
}

}  // namespace

namespace {

struct WaiterKey {
    std::uint32_t destination = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // NOLINTNEXTLINE(modernize-use-nullptr): the check reads the defaulted comparison's own code
    friend auto operator<=>(const WaiterKey&, const WaiterKey&) = default;
};

// Room for one received message, its sender and its control messages.
struct Received {
    std::array<std::uint8_t, receive_buffer_bytes> data{};
    alignas(cmsghdr) std::array<std::uint8_t, control_buffer_bytes> control{};
    sockaddr_in from{};
    iovec vector{};
    msghdr header{};

    // recvmsg with `flags`: the byte count, or -1 with errno set.
    ssize_t receive(int fd, int flags) {
        vector = iovec{data.data(), data.size()};
        header = msghdr{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        return ::recvmsg(fd, &header, flags);
    }
};

struct PendingEcho {
    // Under the core's mutex: written right before the send and by the
    // receive loop when the transmit stamp comes.
    Clock::time_point sent_at;
    WallTime sent_wall{};
    std::optional<WallTime> sent_kernel;
    ReplyCell<EchoReply> cell;
};

}  // namespace

RoundTrip measure_round_trip(const EchoStamps& stamps) {
    const auto steady = stamps.received_steady - stamps.sent_steady;
    const RoundTrip by_clock{steady, StampSource::Clock, StampSource::Clock};
    if (!stamps.received_kernel) return by_clock;
    auto sent = stamps.sent_wall;
    auto sent_by = StampSource::Clock;
    // A transmit stamp lies after the clock's reading before the send and
    // before the reply came.
    if (stamps.sent_kernel && *stamps.sent_kernel + stamp_tolerance >= stamps.sent_wall &&
        *stamps.sent_kernel <= *stamps.received_kernel) {
        sent = *stamps.sent_kernel;
        sent_by = StampSource::Kernel;
    }
    const auto kernel = *stamps.received_kernel - sent;
    if (kernel < WallTime::zero() || kernel > steady + stamp_tolerance) return by_clock;
    return RoundTrip{std::chrono::duration_cast<Clock::duration>(kernel), sent_by, StampSource::Kernel};
}

struct IcmpCore : std::enable_shared_from_this<IcmpCore> {
    IcmpCore(const asio::any_io_executor& executor, int fd, IcmpSocketKind socket_kind)
        : strand(asio::make_strand(executor)), descriptor(strand, fd), kind(socket_kind) {}

    asio::strand<asio::any_io_executor> strand;
    asio::posix::stream_descriptor descriptor;  // on `strand`
    IcmpSocketKind kind;
    int fd() { return descriptor.native_handle(); }

    std::mutex mutex;
    std::map<WaiterKey, std::shared_ptr<PendingEcho>> waiters;  // under `mutex`

    WaiterKey key_of(std::uint32_t destination, std::uint16_t identifier, std::uint16_t sequence) const {
        return WaiterKey{destination, kind == IcmpSocketKind::Raw ? identifier : std::uint16_t{0}, sequence};
    }

    void arm() {
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                              asio::bind_executor(strand, [weak = weak_from_this()](const error_code& ec) {
                                  if (ec) return;
                                  if (auto self = weak.lock()) {
                                      self->drain();
                                      self->arm();
                                  }
                              }));
    }

    void hand_over(const WaiterKey& key, EchoReply reply, Clock::time_point received,
                   std::optional<WallTime> received_kernel) {
        std::shared_ptr<PendingEcho> pending;
        EchoStamps stamps;
        {
            const std::scoped_lock lock(mutex);
            auto found = waiters.find(key);
            if (found == waiters.end()) return;
            pending = std::move(found->second);
            waiters.erase(found);
            stamps.sent_steady = pending->sent_at;
            stamps.sent_wall = pending->sent_wall;
            stamps.sent_kernel = pending->sent_kernel;
        }
        stamps.received_steady = received;
        stamps.received_kernel = received_kernel;
        const auto round_trip = measure_round_trip(stamps);
        reply.round_trip = round_trip.value;
        reply.sent_by = round_trip.sent_by;
        reply.received_by = round_trip.received_by;
        pending->cell.deliver(reply);
    }

    // A transmit stamp: the packet as sent, looped back with the time the
    // device took it.
    void note_sent(std::span<const std::uint8_t> packet, std::optional<WallTime> stamp) {
        const auto request = icmp::decode_stamped_request(packet);
        if (!request || !stamp) return;
        const std::scoped_lock lock(mutex);
        auto found = waiters.find(key_of(request->destination, request->identifier, request->sequence));
        if (found != waiters.end()) found->second->sent_kernel = stamp;
    }

    // The error queue: transmit stamps of our requests (both socket kinds)
    // and, on a datagram socket, ICMP errors caused by our requests, with
    // the request's destination as the message's address.
    bool read_error_queue() {
        Received in;
        const auto got = in.receive(fd(), MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) return false;
        const auto received = Clock::now();
        auto& message = in.header;
        const auto stamp = kernel_stamp(message);
        const auto& from = in.from;
        const std::span<const std::uint8_t> bytes(in.data.data(), static_cast<std::size_t>(got));
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR) continue;
            sock_extended_err error{};
            if (header->cmsg_len < CMSG_LEN(sizeof error)) continue;
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
                note_sent(bytes, stamp);
                continue;
            }
            if (error.ee_origin != SO_EE_ORIGIN_ICMP) continue;
            if (error.ee_type != icmp::type_time_exceeded && error.ee_type != icmp::type_unreachable) continue;
            auto request = icmp::decode_own_request(bytes);
            if (!request) continue;
            // The offender follows the extended error in the same message.
            sockaddr_in offender{};
            const std::size_t offender_at = CMSG_LEN(sizeof error);
            if (header->cmsg_len >= offender_at + sizeof offender) {
                std::memcpy(&offender, CMSG_DATA(header) + sizeof error, sizeof offender);
            }
            EchoReply reply;
            reply.kind = error.ee_type == icmp::type_time_exceeded ? icmp::MessageKind::TimeExceeded
                                                                   : icmp::MessageKind::Unreachable;
            reply.code = error.ee_code;
            reply.responder = asio::ip::address_v4(ntohl(offender.sin_addr.s_addr));
            hand_over(key_of(ntohl(from.sin_addr.s_addr), request->identifier, request->sequence), reply, received,
                      stamp);
        }
        return true;
    }

    // One message of the ordinary queue; false once it is empty.
    bool read_one() {
        Received in;
        const auto got = in.receive(fd(), MSG_DONTWAIT);
        if (got < 0) {
            // A pending socket error (the kernel reports an ICMP error once
            // this way too) is not the end of the queue.
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        const auto received = Clock::now();
        const auto stamp = kernel_stamp(in.header);
        const auto& from = in.from;
        const std::span<const std::uint8_t> bytes(in.data.data(), static_cast<std::size_t>(got));
        std::optional<icmp::Message> message;
        if (kind == IcmpSocketKind::Raw) {
            message = icmp::decode_ipv4_packet(bytes);
        } else {
            message = icmp::decode_icmp(bytes);
            if (message) {
                message->sender = ntohl(from.sin_addr.s_addr);
                if (message->kind == icmp::MessageKind::EchoReply) message->destination = message->sender;
            }
        }
        if (!message) return true;
        EchoReply reply;
        reply.kind = message->kind;
        reply.code = message->code;
        reply.responder = asio::ip::address_v4(message->sender);
        hand_over(key_of(message->destination, message->identifier, message->sequence), reply, received, stamp);
        return true;
    }

    void drain() {
        for (int i = 0; i < max_reads_per_wake; ++i) {
            // The error queue first, all of it: a reply read before its
            // request's transmit stamp falls back to the clock.
            bool errors = false;
            for (int j = 0; j < max_reads_per_wake && read_error_queue(); ++j) errors = true;
            const bool ordinary = read_one();
            if (!errors && !ordinary) return;
        }
    }

    Result<void> send(const EchoRequest& request) {
        const auto packet = icmp::encode_echo_request(request.identifier, request.sequence, request.payload);
        auto destination = to_sockaddr(request.destination);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): sendmsg never writes it
        iovec vector{const_cast<std::uint8_t*>(packet.data()), packet.size()};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(int))> control{};
        if (request.ttl) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_TTL;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            const int ttl = *request.ttl;
            std::memcpy(CMSG_DATA(header), &ttl, sizeof ttl);
        }
        if (::sendmsg(fd(), &message, MSG_DONTWAIT) < 0) return make_error("send failed: " + os_error_text(errno));
        return {};
    }
};

namespace {

Result<FileDescriptor> open_icmp_socket(IcmpSocketKind kind) {
    const int type = (kind == IcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    FileDescriptor fd(::socket(AF_INET, type, IPPROTO_ICMP));
    if (!fd.valid()) return os_error(errno);
    return fd;
}

Result<void> set_option(int fd, int level, int name, const void* value, socklen_t length) {
    if (::setsockopt(fd, level, name, value, length) < 0) return os_error(errno);
    return {};
}

}  // namespace

Result<std::shared_ptr<IcmpClient>> IcmpClient::create(const asio::any_io_executor& executor,
                                                       const IcmpSettings& settings) {
    auto kind = settings.kind_hint;
    auto opened = open_icmp_socket(kind);
    if (!opened && settings.allow_fallback) {
        kind = kind == IcmpSocketKind::Datagram ? IcmpSocketKind::Raw : IcmpSocketKind::Datagram;
        opened = open_icmp_socket(kind);
    }
    if (!opened) return make_error("ICMP is unavailable: " + opened.error());
    const int fd = opened->get();
    const int on = 1;
    if (kind == IcmpSocketKind::Datagram) {
        if (auto set = set_option(fd, SOL_IP, IP_RECVERR, &on, sizeof on); !set) return std::move(set).take_error();
    } else {
        // A raw socket sees every ICMP message of the host; let through only
        // the three kinds that can answer an echo.
        icmp_filter filter{};
        filter.data = ~((1U << icmp::type_echo_reply) | (1U << icmp::type_unreachable) |
                        (1U << icmp::type_time_exceeded));
        if (auto set = set_option(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter); !set)
            return std::move(set).take_error();
    }
    if (settings.ttl) {
        const int ttl = *settings.ttl;
        if (auto set = set_option(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl); !set) return std::move(set).take_error();
    }
    // The kernel's stamps on what is received, and on what the device sends
    // (looped back on the error queue). Without them the round trips fall
    // back to our clock, so a kernel that refuses either is no error.
    static_cast<void>(set_option(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on));
    const int stamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    static_cast<void>(set_option(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping));
    if (settings.interface) {
        const auto& name = *settings.interface;
        if (auto set = set_option(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size()));
            !set)
            return make_error("cannot bind to interface " + name + ": " + set.error());
    }
    if (settings.source) {
        auto source = to_sockaddr(*settings.source);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) < 0)
            return make_error("cannot bind to " + settings.source->to_string() + ": " + os_error_text(errno));
    }
    auto core = std::make_shared<IcmpCore>(executor, opened->release(), kind);
    asio::post(core->strand, [core] { core->arm(); });
    return std::make_shared<IcmpClient>(std::move(core));
}

IcmpClient::IcmpClient(std::shared_ptr<IcmpCore> core) : m_core(std::move(core)) {}

IcmpClient::~IcmpClient() {
    // On the strand, where the receive loop touches the descriptor.
    asio::post(m_core->strand, [core = m_core] {
        error_code ignored;
        core->descriptor.close(ignored);
    });
}

IcmpSocketKind IcmpClient::kind() const { return m_core->kind; }

asio::awaitable<Result<EchoReply>> IcmpClient::echo(EchoRequest request) {
    using namespace asio::experimental::awaitable_operators;
    // Our own reference: the socket stays usable even if the client goes
    // while this echo waits (it then simply times out).
    const auto core = m_core;
    const auto key = core->key_of(request.destination.to_uint(), request.identifier, request.sequence);
    auto pending = std::make_shared<PendingEcho>();
    {
        const std::scoped_lock lock(core->mutex);
        if (core->waiters.contains(key)) co_return make_error("echo already outstanding");
        core->waiters.emplace(key, pending);
    }
    // Forgets the waiter however this ends: reply, timeout, error or
    // cancellation.
    struct Forget {
        IcmpCore& core;
        WaiterKey key;
        const PendingEcho* mine = nullptr;
        ~Forget() {
            const std::scoped_lock lock(core.mutex);
            auto found = core.waiters.find(key);
            if (found != core.waiters.end() && found->second.get() == mine) core.waiters.erase(found);
        }
    } forget{*core, key, pending.get()};

    {
        // As late before the send as we can; the transmit stamp, when it
        // comes, replaces the wall clock's reading.
        const std::scoped_lock lock(core->mutex);
        pending->sent_at = Clock::now();
        pending->sent_wall = wall_now();
    }
    if (auto sent = core->send(request); !sent) co_return std::move(sent).take_error();

    asio::steady_timer deadline(co_await asio::this_coro::executor, request.timeout);
    auto cell = std::shared_ptr<ReplyCell<EchoReply>>(pending, &pending->cell);
    auto answer = wait_for(std::move(cell));
    auto expiry = deadline.async_wait(asio::use_awaitable);
    const auto outcome = co_await (std::move(answer) || std::move(expiry));
    if (outcome.index() == 1) co_return make_error("timed out");
    const std::scoped_lock lock(pending->cell.mutex);
    co_return *pending->cell.value;
}

namespace {
std::atomic<std::uint16_t> icmp_ident_counter{1};

std::mutex shared_icmp_mutex;
std::shared_ptr<IcmpClient> shared_icmp;  // under shared_icmp_mutex; never emptied once set
}  // namespace

std::uint16_t next_ident_from(std::atomic<std::uint16_t>& counter) {
    const auto value = counter.fetch_add(1);
    if (value != 0) return value;
    return counter.fetch_add(1);
}

std::uint16_t next_icmp_ident() { return next_ident_from(icmp_ident_counter); }

std::shared_ptr<IcmpClient> icmp_client() {
    {
        const std::scoped_lock lock(shared_icmp_mutex);
        if (shared_icmp) return shared_icmp;
    }
    // Created outside the lock; a racing creator's client wins if it stored
    // first, and ours is dropped.
    auto created = IcmpClient::create(runtime::global_runtime().executor(), IcmpSettings{});
    if (!created) return nullptr;
    const std::scoped_lock lock(shared_icmp_mutex);
    if (!shared_icmp) shared_icmp = std::move(created).value();
    return shared_icmp;
}

asio::awaitable<std::optional<double>> icmp_ping(IcmpClient& client, asio::ip::address_v4 destination,
                                                 Clock::duration timeout) {
    EchoRequest request;
    request.destination = destination;
    request.identifier = next_icmp_ident();
    request.sequence = request.identifier;
    request.payload.assign(icmp::echo_payload.begin(), icmp::echo_payload.end());
    request.timeout = timeout;
    const auto reply = co_await client.echo(std::move(request));
    if (!reply || reply->kind != icmp::MessageKind::EchoReply) co_return std::nullopt;
    co_return milliseconds_of(reply->round_trip);
}

asio::awaitable<std::optional<double>> icmp_ping(std::string target, Clock::duration timeout) {
    const auto address = co_await resolve_target(std::move(target));
    if (!address || !address->is_v4()) co_return std::nullopt;
    const auto client = icmp_client();
    if (!client) co_return std::nullopt;
    co_return co_await icmp_ping(*client, address->to_v4(), timeout);
}

}  // namespace quorvel::network
