/*
 * Builds IP-852 packets as byte vectors and runs scripted UDP endpoints that exchange them. The
 * wire functions append a body field by field, high byte first, and packet() then puts the header
 * in front. A UdpPeer receives on its own thread, keeps each non-empty datagram and then calls the
 * installed answer; ScriptedRouter installs its handler there, updates its state from the datagram
 * and replies to the sender. UpdateSink stands apart and collects posted update messages. Tests
 * look at the kept data from their own thread, so the lists are guarded by mutexes and handed out
 * as copies.
 */
#pragma once

// The members of a configuration server's channel as tests and benchmarks play them: an
// encoder of the IP-852 fields of our own (so that the server's parsing is checked against
// bytes it did not build), a UDP peer on a loopback address that sends them and keeps what
// comes back, a router that answers the server from what it was told, and a sink for the
// update messages.

#include "OXA_driver/lon_ltip_config_server/UpdateMsg.h"
#include "kest/Eventually.h"
#include "kest/base/Message.h"
#include "platform/lonstack/ip852/LtMD5.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace cs_test {

using Bytes = std::vector<uint8_t>;

// 127.0.57.last: members of the tests' own, apart from the addresses other tests pick ports on.
constexpr uint32_t loopbackAddress(int last)
{
    // Host byte order, as in the other addresses here; the socket calls convert. The value is ORed
    // in, so last must lie in 0 to 255: 4 gives 0x7F003904, while 256 would fall on a bit already
    // set and give the same address as 0.
    return 0x7F003900u | static_cast<uint32_t>(last);
}
// The configuration server's address in the tests.
constexpr uint32_t kServerAddress = 0x7F00000Au;

// The fields of IP-852 and of the vendor packets, written here byte by byte.
namespace wire {

// Higher bits are dropped, so 0x1FF is written as FF. u16 relies on this when it passes its whole
// value for the low byte.
inline void u8(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
}
// High byte first: 0x1234 becomes 12 34.
inline void u16(Bytes& b, unsigned v)
{
    u8(b, v >> 8);
    u8(b, v);
}
inline void u32(Bytes& b, uint32_t v)
{
    u16(b, v >> 16);
    u16(b, v & 0xFFFF);
}
// A field that does not fit in the packet reads as 0, so callers can read a short packet without a
// length check but cannot tell a missing field from a zero one. The result is 32 bits wide so that
// be32 can shift it by 16.
inline uint32_t be16(const Bytes& b, size_t at)
{
    return at + 2 <= b.size() ? (uint32_t(b[at]) << 8) | b[at + 1] : 0;
}
inline uint32_t be32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? (be16(b, at) << 16) | be16(b, at + 2) : 0;
}

// The extended header of extended-NAT mode.
struct Extended {
    // Written as 4 + 4 + 2 bytes and 2 of padding, 12 in all, which is what takes the header from
    // 20 to 32 bytes.
    uint32_t localAddress = 0;
    uint32_t natAddress = 0;
    unsigned port = 0;
};

// Header (size, version 1, type, extended words, flags, vendor, session, sequence, stamp) and body.
inline Bytes packet(int type, const Bytes& body, unsigned vendor = 0, unsigned flags = 0,
                    const Extended* extended = nullptr, uint32_t stamp = 0)
{
    Bytes b;
    const size_t header = extended != nullptr ? 32 : 20;
    // The size covers header and body: a plain packet with a 16-byte body says 36. The field has
    // 16 bits, so both together must stay below 65536.
    u16(b, static_cast<unsigned>(header + body.size()));
    u8(b, 1);
    u8(b, static_cast<unsigned>(type));
    // Counted in words of 4 bytes: 3 stands for the 12 bytes appended below. headerSize() finds
    // the body from this byte.
    u8(b, extended != nullptr ? 3 : 0);
    u8(b, flags);
    u16(b, vendor);
    u32(b, 0x5E55);
    u32(b, 1);
    // The stamp ends the plain header at offset 16, where the router's handler reads it for a time
    // request.
    u32(b, stamp);
    if (extended != nullptr) {
        u32(b, extended->localAddress);
        u32(b, extended->natAddress);
        u16(b, extended->port);
        u16(b, 0);
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The defaults describe a member without a server, name or unique id; a test sets just the fields
// it is about.
struct Registration {
    uint32_t date = 0xE1000000u;
    unsigned routerType = 0;
    unsigned nodeType = 1;
    unsigned channelTimeout = 0;
    unsigned port = 0;
    uint32_t address = 0;
    uint32_t membershipDate = 0;
    uint32_t csAddress = 0;
    unsigned csPort = 0;
    uint32_t ts1 = 0, ts2 = 0;
    unsigned ts1Port = 0, ts2Port = 0;
    Bytes uniqueId;
    std::string name;
};

// 3 and 113.
inline Bytes registration(int type, const Registration& r, const Extended* extended = nullptr)
{
    Bytes b;
    u32(b, r.date);
    u8(b, 0);
    u8(b, r.routerType);
    u8(b, 0);
    u8(b, r.nodeType);
    u8(b, 0); // multicast count
    u8(b, 0);
    u16(b, r.channelTimeout);
    // The id has variable length, so its size stands in the fixed part, at body offset 12. The
    // fixed part takes 48 bytes; the id follows, then the name.
    u16(b, static_cast<unsigned>(r.uniqueId.size()));
    u16(b, r.port);
    u32(b, r.address);
    u32(b, r.membershipDate);
    u32(b, 0);
    u32(b, r.csAddress);
    u32(b, r.ts1);
    u32(b, r.ts2);
    u16(b, r.csPort);
    u16(b, r.ts1Port);
    u16(b, r.ts2Port);
    u16(b, 0);
    b.insert(b.end(), r.uniqueId.begin(), r.uniqueId.end());
    // The name's length is a single byte, so the name must have at most 255 characters.
    u8(b, static_cast<unsigned>(r.name.size()));
    b.insert(b.end(), r.name.begin(), r.name.end());
    return packet(type, b, 0, 0, extended);
}

// 96, 99, 100 and 104; with a port, the vendor form of 104.
inline Bytes request(int type, unsigned requestId, uint32_t address = 0, int port = -1)
{
    Bytes b;
    u32(b, 0xE1000000u);
    u8(b, 0);
    u16(b, requestId);
    u8(b, 0);
    u32(b, 0);
    u32(b, address);
    // Port 0 still selects the longer form; a negative port leaves it out. The packet has 36 bytes
    // without the port and 40 with it, and the vendor field changes along with the length.
    if (port >= 0) {
        u16(b, static_cast<unsigned>(port));
        u16(b, 0);
    }
    return packet(type, b, port >= 0 ? 1 : 0);
}

// The request id sits at body offset 5, as in request(), so that an answer can be matched with its
// question.
inline Bytes response(unsigned code, unsigned requestId)
{
    Bytes b;
    u32(b, 0xE1000000u);
    u8(b, code);
    u16(b, requestId);
    u8(b, 0);
    return packet(7, b);
}

// 4, one entry {address, port, date} each.
struct Entry {
    uint32_t address;
    unsigned port;
    uint32_t date;
};
inline Bytes members(uint32_t date, const std::vector<Entry>& entries)
{
    Bytes b;
    u32(b, date);
    u32(b, date);
    u32(b, 0);
    // The count is at body offset 12 and the entries of 12 bytes start at 16; entriesOf() reads
    // the same layout back.
    u16(b, static_cast<unsigned>(entries.size()));
    u16(b, 0);
    for (const Entry& e : entries) {
        u32(b, e.address);
        u16(b, e.port);
        u16(b, 0);
        u32(b, e.date);
    }
    return packet(4, b);
}

// 8 with the three lists.
inline Bytes routing(uint32_t date, uint32_t address, unsigned port, const Bytes& ids, const Bytes& subnets,
                     const Bytes& domains)
{
    Bytes b;
    u32(b, date);
    u16(b, 0);
    u16(b, port);
    u32(b, 0);
    u32(b, address);
    u8(b, 0);
    u8(b, 3);
    u8(b, 0);
    u8(b, 1);
    // The three sizes are in bytes, not in elements. The lists follow in the same order without
    // separators, so the sizes are what tells them apart.
    u16(b, static_cast<unsigned>(ids.size()));
    u16(b, 0);
    u16(b, static_cast<unsigned>(subnets.size()));
    u16(b, static_cast<unsigned>(domains.size()));
    b.insert(b.end(), ids.begin(), ids.end());
    b.insert(b.end(), subnets.begin(), subnets.end());
    b.insert(b.end(), domains.begin(), domains.end());
    return packet(8, b);
}

// Carries the requester's stamp back beside the responder's own.
inline Bytes timeSyncResponse(uint32_t requestStamp, uint32_t responseStamp)
{
    Bytes b;
    u32(b, 0xE1000000u);
    u32(b, 0xE1000000u);
    u32(b, requestStamp);
    u32(b, responseStamp);
    return packet(242, b);
}

inline Bytes vendorVersion(const std::string& product, unsigned major, unsigned minor, unsigned build,
                           unsigned supported)
{
    Bytes b;
    u32(b, 0xE1000000u);
    // The product takes exactly 16 bytes: a shorter one is filled with zeros, a longer one is cut
    // and then has no terminating zero.
    for (size_t i = 0; i < 16; ++i) u8(b, i < product.size() ? static_cast<uint8_t>(product[i]) : 0);
    u16(b, major);
    u16(b, minor);
    u16(b, build);
    u16(b, supported);
    return packet(246, b, 1);
}

inline Bytes vendorMode(unsigned mode, unsigned extendedFlag, uint32_t natAddress)
{
    Bytes b;
    u32(b, 0xE1000000u);
    u8(b, mode);
    u8(b, extendedFlag);
    u16(b, 0);
    u32(b, natAddress);
    return packet(248, b, 1);
}

// A packet whose whole body is the date, 24 bytes in all.
inline Bytes dated(int type, unsigned vendor = 1)
{
    Bytes b;
    u32(b, 0xE1000000u);
    return packet(type, b, vendor);
}

// Eight bytes precede the slice, with the number at body offset 6 and the last mark at 7. The
// number is one byte, so a packet can be split into at most 256 distinct segments.
inline Bytes segment(unsigned requestId, unsigned number, bool last, const Bytes& slice)
{
    Bytes b;
    u32(b, 0xE1000000u);
    u16(b, requestId);
    u8(b, number);
    u8(b, last ? 1 : 0);
    b.insert(b.end(), slice.begin(), slice.end());
    return packet(127, b);
}

// The digest behind the packet; variant 1 wants the secure flag, which setSecure gives.
inline Bytes signedWith(Bytes p, const uint8_t* key, int variant, bool setSecure = true)
{
    // Byte 5 holds the flags. The bit has to be set before the digest is computed, since the
    // digest covers the header too. With setSecure false the packet keeps its flags and the digest
    // matches them as they are.
    if (setSecure && variant == 1) p[5] |= 0x20;
    uint8_t digest[16];
    lonstack::LtMD5::digest(key, 16, p.data(), static_cast<int>(p.size()), digest, variant);
    // The size field is not raised: it still gives the length without these 16 bytes, so a reader
    // can tell where the digest starts.
    p.insert(p.end(), digest, digest + 16);
    return p;
}

// Too short a packet gives -1, which matches no real type.
inline int typeOf(const Bytes& p)
{
    return p.size() >= 4 ? p[3] : -1;
}
inline size_t headerSize(const Bytes& p)
{
    return p.size() >= 5 ? 20 + 4 * size_t(p[4]) : 20;
}

// A whole packet from the segments (127) of one request id, in their order; empty until the
// last one came.
inline Bytes reassembled(const std::vector<Bytes>& segments)
{
    std::vector<std::pair<unsigned, Bytes>> slices;
    bool last = false;
    for (const Bytes& s : segments) {
        const size_t body = headerSize(s);
        // Without its 8 leading bytes a segment has neither number nor last mark, so it is passed
        // over.
        if (s.size() < body + 8) continue;
        // Ends at the declared size, which leaves an appended digest out of the slice. The smaller
        // value is taken so that a size larger than what came does not reach past the buffer.
        const size_t end = std::min<size_t>(be16(s, 0), s.size());
        // A declared size below the slice's start would give a range that ends before it begins.
        if (end < body + 8) continue;
        slices.emplace_back(s[body + 6], Bytes(s.begin() + static_cast<long>(body + 8), s.begin() + static_cast<long>(end)));
        last = last || (s[body + 7] & 1) != 0;
    }
    // The last mark is the one sign of completeness checked here; the numbers are not compared, so
    // the caller passes each segment of the request once.
    if (!last) return {};
    // Datagrams may arrive in another order than they were sent, so the number decides.
    std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes whole;
    for (const auto& s : slices) whole.insert(whole.end(), s.second.begin(), s.second.end());
    return whole;
}

// The entries of a membership packet (4), read from its bytes.
inline std::vector<Entry> entriesOf(const Bytes& p)
{
    std::vector<Entry> out;
    const size_t body = headerSize(p);
    const size_t count = be16(p, body + 12);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = body + 16 + 12 * i;
        // The count comes from the packet and may promise more than it holds. Two entries in a
        // plain packet need 20 + 16 + 24 = 60 bytes; with 59 just the first is returned.
        if (at + 12 > p.size()) break;
        out.push_back({be32(p, at), be16(p, at + 4), be32(p, at + 8)});
    }
    return out;
}

// Stands in the namespace of Entry so that comparisons of entries, and of vectors of them, find it
// from a test in another namespace.
inline bool operator==(const Entry& a, const Entry& b)
{
    return a.address == b.address && a.port == b.port && a.date == b.date;
}
// The address is printed in hex and the rest in decimal, as in 7f003904:2000@5; std::dec also
// keeps the caller's stream from staying in hex.
inline std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << std::hex << e.address << std::dec << ":" << e.port << "@" << e.date;
}

} // namespace wire

// A UDP endpoint on a loopback address: it sends what a test gives it and keeps what comes.
class UdpPeer {
public:
    // Sender address and port are in host order, ready to be passed to send().
    struct Datagram {
        Bytes bytes;
        uint32_t from = 0;
        uint16_t fromPort = 0;
    };

    // On a port the system chooses unless one is given; port() is 0 when it could not bind.
    explicit UdpPeer(uint32_t address, uint16_t port = 0) : m_address(address)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        // The port is read back because the system chose it when 0 was asked for. If a step fails,
        // m_port keeps its 0.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
        // Asks for 4 MiB, so that a burst can wait in the socket while an answer is running.
        const int size = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
        // Started last: the thread uses the socket, the pipe and the mutexes from its first pass
        // on.
        m_thread = std::thread([this] { run(); });
    }
    ~UdpPeer()
    {
        const char stop = 1;
        // The byte wakes the poll in run() at once, without waiting for its timeout.
        if (::write(m_wake[1], &stop, 1) < 0) {
        }
        // The thread must have ended before the descriptors are closed, as it polls them up to its
        // return.
        m_thread.join();
        ::close(m_fd);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    // The thread holds this object's address and the destructor closes the descriptors, so there
    // can be no second owner.
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint32_t address() const { return m_address; }
    uint16_t port() const { return m_port; }

    bool send(const Bytes& bytes, uint32_t to, uint16_t toPort) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(to);
        a.sin_port = htons(toPort);
        // True means that the system took the whole datagram, not that it arrived.
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(bytes.size());
    }

    // What came, of one type (-1: all), oldest first.
    std::vector<Datagram> received(int type = -1) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Datagram> out;
        for (const Datagram& d : m_received)
            if (type < 0 || wire::typeOf(d.bytes) == type) out.push_back(d);
        return out;
    }
    size_t count(int type) const { return received(type).size(); }
    std::vector<int> types() const
    {
        std::vector<int> out;
        for (const Datagram& d : received()) out.push_back(wire::typeOf(d.bytes));
        return out;
    }
    // Counts what was kept since the start or the last clear(), so a datagram from an earlier step
    // satisfies it too; clear first to wait for a new one.
    bool waitFor(int type, size_t n = 1, int ms = 3000) const
    {
        return kest::testing::eventually([&] { return count(type) >= n; }, ms);
    }
    // The last of a type, parsed as T.
    template <class T>
    bool last(int type, T& out) const
    {
        // With none of the type kept, out stays untouched and the result is false.
        const std::vector<Datagram> all = received(type);
        return !all.empty() && out.parse(all.back().bytes.data(), static_cast<int>(all.back().bytes.size()));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
    }
    // Called on the peer's thread for every datagram, after it was kept. Once this returns,
    // no call of the previous answer is under way.
    void answer(std::function<void(const Datagram&)> answer)
    {
        // Waits for a running answer to finish, so the caller must not hold a lock which that
        // answer needs. The mutex is recursive so that an answer may replace itself from the
        // peer's thread. Both locks are taken in the same order as in run().
        std::lock_guard<std::recursive_mutex> calling(m_answering);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(answer);
    }

private:
    void run()
    {
        // Larger than any UDP payload, so no datagram is cut.
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(waits, 2, 1000) < 0) continue;
            // Stopping goes before reading: datagrams still waiting in the socket are dropped.
            if ((waits[1].revents & POLLIN) != 0) return;
            if ((waits[0].revents & POLLIN) == 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // Poll can report a datagram that the system then discards; a blocking read would hang
            // here and miss the stop byte.
            const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) continue;
            Datagram d;
            d.bytes.assign(buffer.begin(), buffer.begin() + n);
            d.from = ntohl(from.sin_addr.s_addr);
            d.fromPort = ntohs(from.sin_port);
            // Taken before the answer is copied. Otherwise answer() could return between the copy
            // and the call, and the old function would still run afterwards.
            std::lock_guard<std::recursive_mutex> calling(m_answering);
            std::function<void(const Datagram&)> answer;
            {
                // Released before the call, so that the answer itself and the test's thread can
                // read the kept datagrams meanwhile.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(d);
                answer = m_answer;
            }
            if (answer) answer(d);
        }
    }

    uint32_t m_address;
    uint16_t m_port = 0;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    // Held while an answer runs.
    std::recursive_mutex m_answering;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Datagram> m_received;
    std::function<void(const Datagram&)> m_answer;
};

// A member router of the test's own: it answers the server the way a router that follows its
// server does, from what the server told it, with packets of the encoder above.
class ScriptedRouter {
public:
    ScriptedRouter(uint32_t address, std::string name)
        : peer(address),
          uniqueId{0x0C, 0, 0, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                   static_cast<uint8_t>(address)},
          m_name(std::move(name))
    {
        peer.answer([this](const UdpPeer::Datagram& d) { handle(d); });
    }
    // The peer is declared first and so destroyed last; its thread outlives the mutex and maps
    // that the handler uses. Taking the answer away here waits for a running call and prevents
    // further ones.
    ~ScriptedRouter() { peer.answer(nullptr); }

    // The registration it sends, naming the server it has.
    Bytes registration(int type = 3)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return registrationLocked(type);
    }
    // Sends nothing; the new server shows in the next registration, until a configuration (113)
    // replaces it.
    void setServer(uint32_t address, unsigned port)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_csAddress = address;
        m_csPort = port;
    }
    // Answer nothing any more.
    void silence()
    {
        // The peer goes on keeping what arrives, so a test can still count the unanswered
        // requests.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_silent = true;
    }
    // In the order of the questions, with repeats and with those about the router itself.
    std::vector<uint32_t> routingAskedFor() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

    UdpPeer peer;
    // Made of its address.
    const Bytes uniqueId;

private:
    // The caller holds m_mutex. The handler already has it when it gets here, and the mutex is not
    // recursive.
    Bytes registrationLocked(int type)
    {
        wire::Registration r;
        r.date = m_date;
        r.port = peer.port();
        r.address = peer.address();
        r.channelTimeout = m_timeout;
        r.membershipDate = m_membershipDate;
        r.csAddress = m_csAddress;
        r.csPort = m_csPort;
        r.uniqueId = uniqueId;
        r.name = m_name;
        return wire::registration(type, r);
    }
    // Goes to where the datagram came from, not to the server set in the configuration.
    void reply(const UdpPeer::Datagram& to, const Bytes& bytes) { peer.send(bytes, to.from, to.fromPort); }

    void handle(const UdpPeer::Datagram& d)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_silent) return;
        const Bytes& p = d.bytes;
        // Makes the body offsets below hold for both the plain and the extended header.
        const size_t body = wire::headerSize(p);
        switch (wire::typeOf(p)) {
        case 113: {
            // The server's configuration is taken as it comes.
            m_date = wire::be32(p, body);
            m_timeout = wire::be16(p, body + 10);
            m_membershipDate = wire::be32(p, body + 20);
            m_csAddress = wire::be32(p, body + 28);
            m_csPort = wire::be16(p, body + 40);
            // The name's length byte follows the unique id: with a plain header and an id of 6
            // bytes it is at 20 + 48 + 6 = 74. The name is then taken from 75 to the packet's end,
            // and a packet that ends earlier leaves the old name.
            const size_t nameAt = body + 48 + wire::be16(p, body + 12);
            if (nameAt < p.size()) m_name.assign(p.begin() + static_cast<long>(nameAt) + 1, p.end());
            break;
        }
        // Answers from the stored fields, so after a 113 it gives back the dates, timeout, server
        // and name taken from it.
        case 99: reply(d, registrationLocked(113)); break;
        // Kept with its header and sent back byte for byte on 100; before the first one came, 100
        // gets no reply.
        case 4: m_members = p; break;
        case 100:
            if (!m_members.empty()) reply(d, m_members);
            break;
        // The key is the address at body offset 12, the field a 104 asks by; a later packet about
        // the same address replaces the earlier one.
        case 8: m_routing[wire::be32(p, body + 12)] = p; break;
        case 104: {
            const uint32_t about = wire::be32(p, body + 12);
            m_asked.push_back(about);
            // No one tells the router its own routing, so it is made here, with the unique id as
            // the one list that is not empty.
            if (about == peer.address()) {
                reply(d, wire::routing(0xE3000000u, peer.address(), peer.port(), uniqueId, {}, {}));
            } else if (m_routing.count(about) != 0) {
                // Our header, the body as the server gave it.
                const Bytes& kept = m_routing[about];
                Bytes ours = wire::packet(8, Bytes(kept.begin() + static_cast<long>(wire::headerSize(kept)), kept.end()));
                reply(d, ours);
            } else {
                // Echoes the request id, which lets the asker tell which question failed.
                reply(d, wire::response(4, wire::be16(p, body + 5)));
            }
            break;
        }
        case 247: reply(d, wire::vendorVersion("LonTalkStack", 1, 0, 0, 2)); break;
        case 249: reply(d, wire::vendorMode(2, 1, 0)); break;
        case 243: reply(d, wire::response(0, 0xFFFF)); break;
        case 241: {
            // Offset 16 is in the header, not the body. The same stamp is used for both fields, so
            // they show no difference in time.
            const uint32_t stamp = wire::be32(p, 16);
            reply(d, wire::timeSyncResponse(stamp, stamp));
            break;
        }
        default: break;
        }
    }

    std::string m_name;
    // Guards the name above and the fields below, which the peer's thread and the test's thread
    // both use.
    mutable std::mutex m_mutex;
    bool m_silent = false;
    uint32_t m_date = 0xE1000000u;
    unsigned m_timeout = 0;
    uint32_t m_membershipDate = 0;
    uint32_t m_csAddress = 0;
    unsigned m_csPort = 0;
    Bytes m_members;
    std::map<uint32_t, Bytes> m_routing;
    std::vector<uint32_t> m_asked;
};

// Keeps every update message the listener posts.
class UpdateSink : public kest::base::MessageRouter {
public:
    using UpdateMsg = kest::lon_ltip_config_server::UpdateMsg;

    bool send(kest::base::Message* message) override
    {
        // Takes ownership: the message is deleted on return whatever its type, so the poster must
        // not touch it again. What is kept is a copy.
        std::unique_ptr<kest::base::Message> owned(message);
        auto* update = dynamic_cast<UpdateMsg*>(message);
        // Messages of another type are dropped but still reported as delivered.
        if (update == nullptr) return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(*update);
        return true;
    }
    std::vector<UpdateMsg> of(uint32_t kind) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<UpdateMsg> out;
        for (const UpdateMsg& m : m_messages)
            if (m.m_nKind == kind) out.push_back(m);
        return out;
    }
    size_t count(uint32_t kind) const { return of(kind).size(); }
    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }
    // Messages from earlier steps count as well, until clear() removes them.
    bool waitFor(uint32_t kind, size_t n = 1, int ms = 3000) const
    {
        return kest::testing::eventually([&] { return count(kind) >= n; }, ms);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<UpdateMsg> m_messages;
};

} // namespace cs_test
