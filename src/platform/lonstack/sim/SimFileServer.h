#pragma once

#include "platform/lonstack/values/LtMsgIn.h"
#include "platform/lonstack/values/LtOutgoingAddress.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lonstack {
namespace sim {

// The file-transfer protocol of a simulated device: a file request, status
// and position variable, and windows of up to six packets of 32 bytes in
// messages with code 0x3E. Its files live in the device's memory. Every
// entry point may come on any thread.
class FileServer {
public:
    static constexpr int CODE = 0x3E;
    static constexpr int PACKET_SIZE = 32;
    static constexpr int WINDOW_PACKETS = 6;
    static constexpr int REQUEST_LENGTH = 12;
    static constexpr int STATUS_LENGTH = 27;
    static constexpr int POSITION_LENGTH = 6;

    // Request types and status codes.
    enum Request { READ = 0, WRITE = 1, END = 2, END_FAILED = 3, DIRECTORY = 4, RANDOM_READ = 5, RANDOM_WRITE = 6 };
    enum Status {
        STOPPED = 0,
        DIRECTORY_ANSWER = 1,
        CANNOT_OPEN = 2,
        NO_SUCH_FILE = 3,
        RUNNING = 4,
        SEND_FAILED = 5,
        PACKET_FAILED = 6,
        OUT_OF_SEQUENCE = 7,
        NOT_AUTHENTICATED = 8,
        SEEK_REFUSED = 10,
        RANDOM_READY = 11,
    };

    // What the server needs of its device.
    class Host {
    public:
        virtual ~Host() = default;
        // Sends one packet message (code 0x3E); false when none can be had.
        virtual bool sendPacket(const LtOutgoingAddress& to, int service, bool authenticated, bool priority,
                                const std::vector<byte>& data) = 0;
        virtual void answerPacket(LtMsgIn* request, int code) = 0;
        virtual void publishStatus(const byte* status, int length) = 0;
        // The device's subnet and node in a domain of its table.
        virtual bool ownAddress(int domainIndex, int& subnet, int& node) = 0;
        virtual void readBytes(int address, byte* out, int count) = 0;
        virtual void writeBytes(int address, const byte* data, int count) = 0;
    };

    struct File {
        int address = 0;
        int size = 0;
        int type = 0;
        std::string name;
    };

    FileServer(Host& host, std::vector<File> files) : _host(host), _files(std::move(files)) {}

    // Updates of the request and position variables.
    void onRequest(const byte* value, int length, const LtIncomingAddress& from);
    void onPosition(const byte* value, int length);
    // A packet message while a file is open for writing; the server releases
    // nothing: the caller does.
    void onPacket(LtMsgIn* message);
    // The completion of, and the response to, a packet the server sent.
    void onCompletion(bool success);
    void onResponse(int code);

private:
    void stop(int code);
    void publish();
    void setAddress(int index);
    bool takeReceivingDomain(const LtIncomingAddress& from);
    void continueSending();
    void sendNext();
    // False when the packet stopped the transfer.
    bool processPacket(const byte* data, int length);
    bool readType() const { return _type == READ || _type == RANDOM_READ; }

    Host& _host;
    const std::vector<File> _files;
    std::mutex _mutex;
    byte _request[REQUEST_LENGTH] = {};
    byte _status[STATUS_LENGTH] = {};
    int _handle = -1;
    int _type = 0;
    int _pendingStop = -1;
    int _window = 0;       // high nibble: 0x00 ... 0xF0
    int _packet = 0;       // next packet of the window: to send, or expected
    int _filled = 0;       // packets of the window in the buffer
    bool _complete = false;
    bool _inFlight = false;
    bool _sentWindowEnd = false;
    bool _sendPending = false;
    bool _authenticated = false;
    bool _priority = false;
    byte _buffer[WINDOW_PACKETS][PACKET_SIZE] = {};
    int _lastLength = 0;
    int _offset = 0;
    int _left = 0;
    std::vector<byte> _incoming; // a write, saved to memory when it completes
};

} // namespace sim
} // namespace lonstack
