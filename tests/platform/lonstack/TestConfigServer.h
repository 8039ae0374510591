/*
 * Runs a UDP endpoint on a thread of its own, beside the test that steers it. The constructor
 * binds the socket and starts the thread; run() takes in datagrams and handle() checks, records
 * and answers each one. Settings made by the test and the packets kept for it are shared with that
 * thread under _mutex, and the functions ending in Locked expect it to be held already. Settings
 * may change while the server runs and take effect with the next packet handled or sent.
 */
#pragma once

// A small configuration server of IP-852 channels for tests: it answers a
// registration (3) with a device configure (113) naming itself, a membership
// request (100) with the member list (4), a routing request (104) with the
// routing packet it holds for that member, and sends statistics requests (96),
// time-sync requests (241) and the vendor requests to a member on demand.
// Every packet it receives is kept, so tests wait on them.
#include "platform/lonstack/LonStack.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lonstack_test {

using namespace lonstack;

// The thread works on this object through a captured pointer, so the object must stay in place
// until stop() has joined it. Check bound() after construction: without a bound socket there is no
// thread and nothing is answered.
class TestConfigServer {
public:
    // bytes holds the packet up to the size its header states, without a digest that followed it.
    struct Received {
        int type = 0;
        uint32_t address = 0;
        uint16_t port = 0;
        std::vector<byte> bytes;
    };

    TestConfigServer(uint32_t address, uint16_t port) : _address(address), _port(port)
    {
        _bound = _socket.bind(address, port) == 0;
        // Started last, when all members, including those declared after _thread, are already
        // initialised.
        if (_bound) _thread = std::thread([this] { run(); });
    }
    ~TestConfigServer() { stop(); }

    bool bound() const { return _bound; }
    uint32_t address() const { return _address; }
    uint16_t port() const { return _port; }

    // Ends the server: nothing is answered any more.
    void stop()
    {
        // Closing comes first because a negative result from the socket is the only way out of the
        // loop in run(); joining first would leave nothing to end it.
        _socket.close();
        // After one join the thread is no longer joinable, so the destructor can call stop() again
        // after a test has done so.
        if (_thread.joinable()) _thread.join();
    }

    // Reads 16 bytes from key. Null switches authentication off, both for checking what arrives
    // and for signing what is sent.
    void setKey(const byte* key)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _authenticate = key != nullptr;
        if (key != nullptr) std::memcpy(_key, key, sizeof(_key));
    }
    void setChannelTimeout(int ms)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _channelTimeout = ms;
    }
    // The member list; a new list gets a new date time.
    void setMembers(const std::vector<std::pair<uint32_t, uint16_t>>& members)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _members = members;
        // The date starts at 0xE0000000, so the first list gets 0xE0000001. Registration answers
        // carry it as well as the list. Nothing is sent from here; members learn of it through
        // sendMembers() or the next answer.
        ++_membershipDate;
    }
    void setRouting(uint32_t member, const std::vector<byte>& packet)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Kept as raw bytes and parsed only when a member asks; bytes that do not parse then lead
        // to no answer at all.
        _routing[member] = packet;
    }

    // Sends a packet of the server's own to a member, signed with the key.
    bool send(LtIpPktBase& packet, uint32_t address, uint16_t port)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return sendLocked(packet, address, port);
    }
    // Sends raw bytes as they are.
    bool sendRaw(const std::vector<byte>& bytes, uint32_t address, uint16_t port)
    {
        // Skips the version, the secure flag and the digest that sendLocked() would set, so a test
        // can send malformed or unsigned data.
        return _socket.sendTo(address, port, bytes.data(), static_cast<int>(bytes.size()));
    }
    // Pushes the member list to a member.
    bool sendMembers(uint32_t address, uint16_t port)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        LtIpChanMembers members = membersLocked();
        return sendLocked(members, address, port);
    }
    bool sendRequest(int type, uint32_t address, uint16_t port, int reason = 0, uint32_t about = 0)
    {
        LtIpRequest request(type);
        request.setDateTime(LtIpPktHeader::getDateTime());
        request.setReason(reason);
        // Incremented before use, so the first request carries 101. The counter is atomic because
        // it changes outside _mutex.
        request.setRequestId(++_requestId);
        request.setIpAddress(about);
        // send() takes _mutex itself, so this function must not hold it: the mutex is not
        // recursive.
        return send(request, address, port);
    }

    std::vector<Received> received(int type = -1) const
    {
        // Returns copies, so the caller can read them while the thread goes on adding packets. A
        // negative type selects all.
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Received> out;
        for (const Received& r : _received)
            if (type < 0 || r.type == type) out.push_back(r);
        return out;
    }
    // Waits, bounded by real time, for count packets of a type.
    bool waitFor(int type, size_t count = 1, int ms = 3000) const
    {
        // Counts everything received since the start, not since the call. To wait for a second
        // packet of a type, pass count 2.
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            size_t n = 0;
            for (const Received& r : _received) n += r.type == type ? 1 : 0;
            return n >= count;
        });
    }
    // The first packet of a type parsed as T.
    template <class T>
    bool lastOf(int type, T& out) const
    {
        // Arrival order is kept, so back() is the newest packet of the type. Returns false if none
        // has come or if it does not parse as T.
        const std::vector<Received> all = received(type);
        if (all.empty()) return false;
        return out.parse(all.back().bytes.data(), static_cast<int>(all.back().bytes.size()));
    }

private:
    void run()
    {
        std::vector<byte> buffer(LtIpLogicalChannel::BUFFER_SIZE);
        for (;;) {
            uint32_t from = 0;
            uint16_t fromPort = 0;
            const int n = _socket.receive(buffer.data(), static_cast<int>(buffer.size()), from, fromPort, 100);
            if (n < 0) return;
            // Zero means there is nothing to handle, and a length beyond the buffer means its
            // content is not the whole datagram; both go back to waiting.
            if (n == 0 || n > static_cast<int>(buffer.size())) continue;
            handle(buffer.data(), n, from, fromPort);
        }
    }

    // Holds _mutex from start to end, which is why answers go through sendLocked(); send() would
    // lock a second time and hang. Packets with a bad header or digest are dropped before they are
    // recorded.
    void handle(const byte* data, int length, uint32_t from, uint16_t fromPort)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        LtIpPktHeader header;
        if (!header.parse(data, length)) return;
        if (_authenticate) {
            const int size = header.getPacketSize();
            // The 16-byte digest follows the packet. The length test comes first so that
            // checkDigest() stays inside the datagram: a packet of 60 bytes needs at least 76.
            if (length < size + 16 || !LtMD5::checkDigest(_key, 16, data, size, data + size, 1)) return;
        }
        Received r;
        r.type = header.getType();
        r.address = from;
        r.port = fromPort;
        r.bytes.assign(data, data + header.getPacketSize());
        _received.push_back(r);
        // Wakes waiters while the mutex is still held, so a test gets on only after handle() has
        // returned, and by then the answer has been handed to the socket.
        _changed.notify_all();
        switch (r.type) {
        case LT_IP_DEV_REGISTER: {
            LtIpDevRegister reg;
            if (!reg.parse(data, length)) return;
            // The registration is turned into its own answer: the fields not set here go back to
            // the member as it sent them.
            reg.setType(LT_IP_DEV_CONFIGURE);
            reg.setConfigServer(_address, _port);
            reg.setChanMembershipDateTime(_membershipDate);
            reg.setChannelTimeout(_channelTimeout);
            reg.setDateTime(LtIpPktHeader::getDateTime());
            sendLocked(reg, from, fromPort);
            break;
        }
        case LT_IP_REQ_CHAN_MEMBERS: {
            LtIpChanMembers members = membersLocked();
            sendLocked(members, from, fromPort);
            break;
        }
        case LT_IP_REQ_CHAN_ROUTING: {
            LtIpRequest request(LT_IP_REQ_CHAN_ROUTING);
            if (!request.parse(data, length)) return;
            // Looks up the member the request is about, which need not be the sender.
            auto it = _routing.find(request.getIpAddress());
            if (it != _routing.end()) {
                LtIpChanRouting routing;
                if (routing.parse(it->second.data(), static_cast<int>(it->second.size())))
                    sendLocked(routing, from, fromPort);
            } else {
                LtIpResponse response;
                response.setResponseCode(4);
                // Repeats the request's ID so that the sender can match this answer to its
                // question.
                response.setRequestId(request.getRequestId());
                sendLocked(response, from, fromPort);
            }
            break;
        }
        case LT_IP_CHAN_ROUTING: {
            LtIpChanRouting routing;
            // Replaces the routing held for that unicast address, even one given by setRouting(),
            // so later requests are answered with what the member announced.
            if (routing.parse(data, length)) _routing[routing.getUnicastAddress()].assign(data, data + length);
            break;
        }
        default: break;
        }
    }

    // The caller holds _mutex. Each entry carries the date of the whole list, so a new list gives
    // even unchanged members a new date.
    LtIpChanMembers membersLocked() const
    {
        LtIpChanMembers packet;
        packet.setDateTime(_membershipDate);
        std::vector<LtIpChanMembers::Member> list;
        for (const auto& m : _members) {
            LtIpChanMembers::Member entry;
            entry.address = m.first;
            entry.port = m.second;
            entry.dateTime = _membershipDate;
            list.push_back(entry);
        }
        packet.setMembers(list);
        return packet;
    }

    // The caller holds _mutex, since the key and the authentication flag are read here. The
    // version and secure flag are written into the caller's packet before it is built, so the
    // digest covers them.
    bool sendLocked(LtIpPktBase& packet, uint32_t address, uint16_t port)
    {
        packet.setVersion(LtIpPktHeader::VERSION);
        packet.setSecure(_authenticate);
        byte buffer[LtIpSegmentor::MAX_DATAGRAM];
        // Leaves 16 bytes free for the digest, also when none is added, so the size limit for a
        // packet does not depend on authentication.
        const int size = packet.build(buffer, static_cast<int>(sizeof(buffer)) - 16);
        if (size <= 0) return false;
        int total = size;
        if (_authenticate) {
            // Written directly behind the packet and covering only the packet: 60 bytes are signed
            // and 76 are sent.
            LtMD5::digest(_key, 16, buffer, size, buffer + size, 1);
            total += 16;
        }
        return _socket.sendTo(address, port, buffer, total);
    }

    const uint32_t _address;
    const uint16_t _port;
    LtUdpSocket _socket;
    bool _bound = false;
    std::thread _thread;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Received> _received;
    bool _authenticate = false;
    byte _key[16] = {};
    int _channelTimeout = 0;
    uint32_t _membershipDate = 0xE0000000u;
    std::vector<std::pair<uint32_t, uint16_t>> _members;
    std::map<uint32_t, std::vector<byte>> _routing;
    std::atomic<int> _requestId{100};
};

} // namespace lonstack_test
