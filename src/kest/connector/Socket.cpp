/*
 * Carries framed messages over one stream connection that a reading and a writing thread share.
 * The reader fills a fixed buffer, lets the framer cut messages out of it, and is the one to close
 * or replace the descriptor. Writers work under the descriptor's mutex; bytes the host does not
 * take at once are kept and tagged with the connection's generation, so they cannot reach a later
 * host. The server variant gets its connections from a listening descriptor, the Unix variant
 * makes a single one in open().
 */
#include "kest/connector/Socket.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kest {
namespace connector {

using base::Logger;

constexpr size_t Socket::bufferSize;
constexpr int32_t Socket::defaultIdleLimitMs;
constexpr size_t Socket::defaultMaxUnsent;

const std::string TcpServerSocket::sDefaultBindAddress = "127.0.0.1";

namespace {

// Resets the caller's variable, so a second call does nothing and cannot close a number the system
// has given out again.
void closeDescriptor(int& descriptor)
{
    if (descriptor == -1) return;
    ::close(descriptor);
    descriptor = -1;
}

} // namespace

// ---------------------------------------------------------------- Socket

Socket::~Socket() { closeDescriptor(_descriptor); }

bool Socket::reconnect() { return false; }

// Ends the traffic but leaves the descriptor open: its number cannot be reused while the reader
// may still be blocked on it. The reader then sees the end and closes it.
void Socket::shutdown()
{
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    if (_descriptor != -1) ::shutdown(_descriptor, SHUT_RDWR);
}

bool Socket::isConnected()
{
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    return _descriptor != -1;
}

void Socket::logSystemError(const char* prefix) { Logger::error("%s: %s\n", prefix, std::strerror(errno)); }

// Closing and replacing happen under one lock, so a writer sees either the old connection or the
// new one. The read buffer and the framer belong to the reading thread and are reset outside the
// lock; whatever the framer holds is gone after this call.
void Socket::setConnection(int descriptor)
{
    {
        std::lock_guard<std::mutex> lock(_descriptorMutex);
        closeDescriptor(_descriptor);
        _descriptor = descriptor;
        ++_generation;
        // What the last host did not take is not for the next one.
        dropKeptLocked();
    }
    _pos = 0;
    _fill = 0;
    _framer.reset();
}

void Socket::closeConnection() { setConnection(-1); }

void Socket::reportGarbage()
{
    Logger::warning("[Socket::read] skipped %zu bytes outside any message: %s\n", _framer.getGarbageCount(),
                    base::LogText::excerpt(_framer.getGarbageSample()).c_str());
    _framer.clearGarbage();
}

// A signal restarts the poll with the full limit. Only a timeout, where poll gives 0, counts as
// silence.
bool Socket::waitReadable()
{
    pollfd entry{};
    entry.fd = _descriptor;
    entry.events = POLLIN;
    int ready;
    do {
        ready = ::poll(&entry, 1, _idleLimitMs);
    } while (ready < 0 && errno == EINTR);
    // An error is left to the receive that follows.
    return ready != 0;
}

// Serves bytes left between _pos and _fill before it receives more, so when one receive brings two
// messages, the second call can return without touching the connection. A message spread over
// several receives collects in the framer, which is reset only at the start of a call or with the
// connection.
std::string Socket::read()
{
    // Read without the lock, since only this thread changes the descriptor.
    if (_descriptor == -1) return std::string();
    _framer.reset();
    for (;;) {
        if (_pos < _fill) {
            const MessageFramer::Result result = _framer.take(_buffer, _fill, _pos);
            if (_framer.getGarbageCount() != 0 && result != MessageFramer::More) reportGarbage();
            switch (result) {
            case MessageFramer::Complete:
            case MessageFramer::Cut: return _framer.takeMessage();
            case MessageFramer::TooLong:
                Logger::warning("[Socket::read] message longer than %zu bytes - dropping the connection: %s\n",
                                MessageFramer::maxMessageSize, base::LogText::excerpt(_framer.message()).c_str());
                // Comes after the warning, because closing resets the framer and with it the text
                // to be logged.
                closeConnection();
                return std::string();
            case MessageFramer::More:
                if (_framer.getGarbageCount() != 0 && _framer.isCollecting()) reportGarbage();
                break;
            }
        }
        _pos = 0;
        _fill = 0;
        // In the middle of a message the wait is bounded; what is there already is
        // taken without one.
        const bool bounded = _framer.isCollecting() && _idleLimitMs > 0;
        ssize_t received = ::recv(_descriptor, _buffer, bufferSize, bounded ? MSG_DONTWAIT : 0);
        // Nothing is there yet, so wait and then receive again. The limit measures silence, not
        // the length of the whole message: every piece that arrives starts it afresh.
        if (received < 0 && bounded && errno == EAGAIN) {
            if (!waitReadable()) {
                Logger::warning("[Socket::read] no data for %ld ms in the middle of a message - closing the "
                                "connection: %s\n",
                                static_cast<long>(_idleLimitMs), base::LogText::excerpt(_framer.message()).c_str());
                closeConnection();
                return std::string();
            }
            continue;
        }
        if (received < 0 && errno == EINTR) continue;
        // A stop of the reading: the connection stays for what is still to be written.
        if (received < 1 && _readingStopped) return std::string();
        if (received < 1) {
            if (_framer.getGarbageCount() != 0) reportGarbage();
            // Must be taken before closeConnection(), which resets the framer. Both an orderly end
            // (0) and a receive error (-1) come here.
            std::string partial = _framer.takeMessage();
            closeConnection();
            return partial;
        }
        _fill = static_cast<size_t>(received);
    }
}

// Blocks until the system has accepted all bytes. A send may take only part of them, so the loop
// advances by what was sent; the lock held throughout keeps the texts of two writers from mixing.
bool Socket::write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    if (_descriptor == -1) return false;
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t sent = ::send(_descriptor, data, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        left -= static_cast<size_t>(sent);
    }
    return true;
}

void Socket::dropKeptLocked()
{
    _kept.clear();
    _keptFrom = 0;
}

// A full send buffer (EAGAIN) is no failure: the result is true and the rest stays in _kept from
// _keptFrom on.
bool Socket::sendKeptLocked()
{
    while (_keptFrom < _kept.size()) {
        const ssize_t sent =
            ::send(_descriptor, _kept.data() + _keptFrom, _kept.size() - _keptFrom, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            return false;
        }
        _keptFrom += static_cast<size_t>(sent);
    }
    if (_keptFrom == _kept.size()) {
        dropKeptLocked();
    } else if (_keptFrom > _kept.size() / 2) {
        // The front is cut off only once more than half is sent, so fewer bytes are moved than
        // were sent. Of 1000 bytes with 600 sent, 400 move down; with 400 sent, only the offset
        // changes.
        _kept.erase(0, _keptFrom);
        _keptFrom = 0;
    }
    return true;
}

Socket::QueueResult Socket::queue(const std::string& text)
{
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    if (_descriptor == -1) return NoConnection;
    if (_keptGeneration != _generation) {
        dropKeptLocked();
        _keptGeneration = _generation;
    }
    // Joins behind older bytes, which keeps the messages in order and whole.
    _kept += text;
    if (!sendKeptLocked()) {
        dropKeptLocked();
        return NoConnection;
    }
    // Measured after the send attempt, so a text larger than the bound is fine if the system takes
    // enough of it. Exactly _maxUnsent bytes are still allowed.
    const size_t unsent = _kept.size() - _keptFrom;
    if (unsent <= _maxUnsent) return Queued;
    Logger::warning("[Socket] the host left %zu bytes unread (more than %zu) - closing the connection\n", unsent,
                    _maxUnsent);
    dropKeptLocked();
    // The reader sees the end and waits for the next host.
    ::shutdown(_descriptor, SHUT_RDWR);
    return Dropped;
}

size_t Socket::getQueuedSize()
{
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    return _keptGeneration == _generation ? _kept.size() - _keptFrom : 0;
}

// Tries to send, waits for room without the lock so that queue() and the reader can go on, then
// tries once more. False means only that bytes are left, not that the connection failed.
bool Socket::sendQueued(int32_t ms)
{
    int descriptor;
    {
        std::lock_guard<std::mutex> lock(_descriptorMutex);
        if (_descriptor == -1 || _keptGeneration != _generation) {
            dropKeptLocked();
            return true;
        }
        if (!sendKeptLocked()) {
            dropKeptLocked();
            return true;
        }
        if (_kept.empty()) return true;
        descriptor = _descriptor;
    }
    // The descriptor may be replaced meanwhile: the wait only paces the next attempt.
    pollfd entry{descriptor, POLLOUT, 0};
    ::poll(&entry, 1, ms);
    // The connection may have been closed or replaced during the wait, so everything is checked
    // again.
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    if (_descriptor == -1 || _keptGeneration != _generation) {
        dropKeptLocked();
        return true;
    }
    // Dropping the bytes after a failure makes the result true, which ends a caller's loop.
    if (!sendKeptLocked()) dropKeptLocked();
    return _kept.empty();
}

bool Socket::finishSending(int32_t ms)
{
    // One deadline covers both the sending and the wait for acknowledgement.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto left = [&deadline] {
        // Clamped at 0, because poll takes a negative time as waiting without limit.
        return static_cast<int32_t>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    };
    // Waits in slices of at most 100 ms: with 250 ms and a host that takes nothing, about 100, 100
    // and 50, then false.
    while (!sendQueued(std::min<int32_t>(left(), 100)))
        if (left() == 0) return false;
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    if (_descriptor == -1) return true;
    ::shutdown(_descriptor, SHUT_WR);
    // Closed with unread input, a connection is reset and loses what the host has not
    // received yet: it stays until the host has acknowledged everything.
    for (;;) {
        int unacknowledged = 0;
        // On TCP this counts the bytes sent or waiting that the peer has not acknowledged. A
        // failing query also ends the wait.
        if (::ioctl(_descriptor, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) return true;
        if (left() == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Socket::stopReading()
{
    // Set before the shutdown, so that the reader it wakes finds the flag and leaves the
    // connection open.
    _readingStopped = true;
    std::lock_guard<std::mutex> lock(_descriptorMutex);
    if (_descriptor != -1) ::shutdown(_descriptor, SHUT_RD);
}

// ---------------------------------------------------------------- TcpServerSocket

TcpServerSocket::~TcpServerSocket()
{
    closeDescriptor(_listenDescriptor);
    closeConnection();
}

bool TcpServerSocket::open(int32_t port)
{
    // Without the range check the cast below would turn 65536 into 0, which means any free port.
    if (_listenDescriptor != -1 || port < 0 || port > 65535) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, _bindAddress.c_str(), &address.sin_addr) != 1) {
        Logger::error("[TcpServerSocket::open] invalid bind address '%s'\n", _bindAddress.c_str());
        return false;
    }
    _listenDescriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listenDescriptor == -1) {
        logSystemError("socket");
        return false;
    }
    // A restarted driver can listen again at once, not after the old connection's timeout.
    const int on = 1;
    ::setsockopt(_listenDescriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(_listenDescriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logSystemError("bind");
        // Back to -1, so that open() can be tried again after a failure.
        closeDescriptor(_listenDescriptor);
        return false;
    }
    if (::listen(_listenDescriptor, 1) != 0) {
        logSystemError("listen");
        closeDescriptor(_listenDescriptor);
        return false;
    }
    Logger::info("[TcpServerSocket::open] listening on %s:%ld\n", _bindAddress.c_str(), static_cast<long>(getPort()));
    return true;
}

// Asks the system rather than remembering the argument, so it gives the real port after open(0).
int32_t TcpServerSocket::getPort() const
{
    if (_listenDescriptor == -1) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(_listenDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool TcpServerSocket::reconnect()
{
    // The old connection goes before the wait, so writers get NoConnection until a host is
    // accepted.
    closeConnection();
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int descriptor;
    do {
        descriptor = ::accept4(_listenDescriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1) {
        // A stop ends the wait on purpose.
        if (!_readingStopped) logSystemError("reconnect");
        return false;
    }
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    Logger::info("[TcpServerSocket::reconnect] connection from %s:%u\n", text,
                 static_cast<unsigned>(ntohs(peer.sin_port)));
    setConnection(descriptor);
    return true;
}

void TcpServerSocket::shutdown()
{
    Socket::shutdown();
    // Ends a blocked accept.
    if (_listenDescriptor != -1) ::shutdown(_listenDescriptor, SHUT_RDWR);
}

void TcpServerSocket::stopReading()
{
    // Sets the flag first; reconnect() then ends quietly when the listener is shut down.
    Socket::stopReading();
    if (_listenDescriptor != -1) ::shutdown(_listenDescriptor, SHUT_RDWR);
}

// ---------------------------------------------------------------- UnixClientSocket

bool UnixClientSocket::open(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the closing NUL: with the 108 bytes of Linux the longest path has 107.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        Logger::error("[UnixClientSocket::open] unusable socket path '%s'\n", base::LogText::excerpt(path).c_str());
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Kept in a local until connected, so a failed attempt leaves an existing connection as it
    // was.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor == -1) {
        logSystemError("socket");
        return false;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logSystemError("connect");
        ::close(descriptor);
        return false;
    }
    setConnection(descriptor);
    return true;
}

bool UnixClientSocket::reconnect() { return false; }

} // namespace connector
} // namespace kest
