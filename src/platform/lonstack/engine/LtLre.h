#pragma once

#include "platform/lonstack/wire/LtFrame.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lonstack {

class Strand;

// One LonTalk frame as a medium carries it (the link PDU without its CRC).
struct LtPacket {
    int length = 0;
    byte data[LtFrame::MAX_SIZE];

    LtPacket() = default;
    LtPacket(const byte* bytes, int count) { set(bytes, count); }
    bool set(const byte* bytes, int count)
    {
        if (bytes == nullptr || count < 0 || count > LtFrame::MAX_SIZE) return false;
        if (count > 0) std::memcpy(data, bytes, static_cast<size_t>(count));
        length = count;
        return true;
    }
    bool priority() const { return length > 0 && (data[0] & 0x80) != 0; }
};

// Where a channel's frames leave the process: a segment port, later a UDP
// endpoint. Closed when its channel goes; a closed medium drops frames.
class LtMedium {
public:
    virtual ~LtMedium() = default;
    virtual bool transmit(const LtPacket& packet) = 0;
};

// A receiver of frames: a node. Frames are handed to it on its own strand.
class LtLreClient {
public:
    using Handler = std::function<void(const LtPacket&)>;

    LtLreClient(std::shared_ptr<Strand> strand, Handler handler)
        : _strand(std::move(strand)), _handler(std::move(handler))
    {
    }
    // Posts a copy of the frame to the client's strand.
    void deliver(const LtPacket& packet);
    // Hands the frames over, in order, on the calling thread when the
    // client's strand is idle, else posts them.
    void deliverHere(const std::vector<LtPacket>& packets);

private:
    std::shared_ptr<Strand> _strand;
    Handler _handler;
};

// The packet dispatcher of one or more joined channels: the frames a client
// sends go to the other clients of its channel and out on that channel's
// medium; frames from a medium go to every client of its channel. Channels
// joined for a router pair share the dispatcher, never their traffic.
class LtLre : public std::enable_shared_from_this<LtLre> {
public:
    void attach(const std::shared_ptr<LtMedium>& medium, const std::shared_ptr<LtLreClient>& client);
    void detach(const LtLreClient* client);
    // False when the client is not attached or its medium refused the frame.
    bool transmit(const LtLreClient* from, const LtPacket& packet);
    void receive(const LtMedium* from, const LtPacket& packet);
    // The same for frames in a row, handing them over on the calling thread
    // to each client whose strand is idle. The caller holds no lock a client
    // may take.
    void receiveHere(const LtMedium* from, const std::vector<LtPacket>& packets);
    int clientCount() const;
    // The clients attached through one medium.
    int clientCount(const LtMedium* medium) const;

private:
    struct Member {
        std::shared_ptr<LtMedium> medium;
        std::shared_ptr<LtLreClient> client;
    };
    using Members = std::vector<Member>;

    std::shared_ptr<const Members> snapshot() const;

    mutable std::mutex _mutex;
    // Replaced, never changed in place, so a delivery walks a snapshot
    // without holding the lock.
    std::shared_ptr<const Members> _members = std::make_shared<Members>();
};

} // namespace lonstack
