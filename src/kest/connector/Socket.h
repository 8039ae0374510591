#pragma once

#include "kest/base/KestApi.h"
#include "kest/connector/MessageFramer.h"

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <string>

namespace kest {
namespace connector {

// A stream connection to the host carrying REST messages as JSON texts, each followed
// by one NUL byte. One thread reads (and replaces the connection when it reconnects),
// another writes: the descriptor is guarded, so a write never goes to a descriptor
// that was closed or handed to a new connection meanwhile.
class KEST_API Socket {
public:
    static constexpr size_t bufferSize = 1024;
    // Half a message followed by this much silence closes the connection, so that a
    // host that hangs does not hold the only slot.
    static constexpr int32_t defaultIdleLimitMs = 10000;
    // Bytes the host may leave unread before it is disconnected.
    static constexpr size_t defaultMaxUnsent = size_t(16) * 1024 * 1024;

    enum QueueResult {
        Queued,       // sent, or waiting in the connection's outgoing buffer
        NoConnection, // no host; nothing kept
        Dropped,      // the host left too much unread: the connection was closed
    };

    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    // A new connection after the old one was lost; the base has none to offer.
    virtual bool reconnect();
    // Wakes a reader blocked on the connection (for ending the task); the connection
    // is unusable afterwards.
    virtual void shutdown();

    // The next framed message; the part read when the connection ends in the middle
    // of one; empty when the connection is gone.
    std::string read();
    // Sends every byte of the text; false when there is no connection or the send
    // fails. A peer that went away gives false, never a signal.
    bool write(const std::string& text);
    // Sends what the connection takes without waiting and keeps the rest for
    // sendQueued(); more than the unsent bound closes the connection (one warning).
    QueueResult queue(const std::string& text);
    // Waits up to the time for the kept bytes to go out; true when none is left (or the
    // connection is gone, which drops them).
    bool sendQueued(int32_t ms);
    // Bytes kept for the current connection.
    size_t getQueuedSize();
    // For a stop: sends what is kept, ends the sending direction and waits until the
    // host has acknowledged every byte, at most the time. True when it did.
    bool finishSending(int32_t ms);

    // Reading ends (read() gives empty text, a waiting accept ends) while the connection
    // stays for writing.
    virtual void stopReading();

    bool isConnected();
    void setIdleLimit(int32_t ms) { _idleLimitMs = ms; }
    void setMaxUnsent(size_t bytes) { _maxUnsent = bytes; }

protected:
    // Makes the descriptor the connection (closing any earlier one).
    void setConnection(int descriptor);
    void closeConnection();
    static void logSystemError(const char* prefix);

private:
    // Waits until data arrive or the idle limit passes; false on silence.
    bool waitReadable();
    void reportGarbage();
    // Under the descriptor's lock: sends what it can of the kept bytes without waiting;
    // false when the connection failed.
    bool sendKeptLocked();
    void dropKeptLocked();

    std::mutex _descriptorMutex;
    int _descriptor = -1; // changed only on the reading thread, under the mutex
    // The bytes the host has not taken yet, for the connection of that generation.
    std::string _kept;
    size_t _keptFrom = 0;
    uint64_t _generation = 0;
    uint64_t _keptGeneration = 0;
    size_t _maxUnsent = defaultMaxUnsent;

protected:
    std::atomic<bool> _readingStopped{false};
    char _buffer[bufferSize] = {};
    size_t _pos = 0;
    size_t _fill = 0;
    int32_t _idleLimitMs = defaultIdleLimitMs;
    MessageFramer _framer;
};

// Listens on a TCP port; the host connects to it. Binds the loopback address unless
// told otherwise, since whoever connects can command the driver.
class KEST_API TcpServerSocket : public Socket {
public:
    static const std::string sDefaultBindAddress; // "127.0.0.1"

    ~TcpServerSocket() override;

    // An IPv4 address in dotted form; read by open().
    void setBindAddress(const std::string& address) { _bindAddress = address; }
    const std::string& getBindAddress() const { return _bindAddress; }

    // Binds and listens; the connection itself is accepted by reconnect(). Port 0
    // takes a free port (see getPort).
    bool open(int32_t port);
    // Waits for the next host to connect.
    bool reconnect() override;
    void shutdown() override;
    void stopReading() override;
    // The port listened on, 0 when not listening.
    int32_t getPort() const;

private:
    int _listenDescriptor = -1;
    std::string _bindAddress = sDefaultBindAddress;
};

// Connects to the host's local stream socket. A lost connection cannot be re-established.
class KEST_API UnixClientSocket : public Socket {
public:
    bool open(const std::string& path);
    bool reconnect() override;
};

} // namespace connector
} // namespace kest
