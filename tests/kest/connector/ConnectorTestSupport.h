#pragma once

// What the connector tests share: the host's end of a real stream connection (TCP on
// the loopback address or a local socket in a private folder), an MQTT sender that
// fails as told, and a bounded wait (kest/Eventually.h).

#include "kest/Eventually.h"
#include "kest/base/MessageQueue.h"
#include "kest/connector/MqttSender.h"
#include "kest/rest/RestRequest.h"

#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kest {
namespace testing {

// The host's end of a stream connection.
class Peer {
public:
    explicit Peer(int descriptor = -1) : _fd(descriptor) {}
    Peer(Peer&& other) noexcept : _fd(other._fd), _pending(std::move(other._pending)) { other._fd = -1; }
    Peer& operator=(Peer&& other) noexcept
    {
        std::swap(_fd, other._fd);
        std::swap(_pending, other._pending);
        return *this;
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { close(); }

    // A connection to the TCP port; invalid when refused. A receive buffer above 0 keeps
    // what the connection holds unread small.
    static Peer connectTcp(int port, const char* address = "127.0.0.1", int receiveBuffer = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &target.sin_addr);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            return Peer();
        }
        return Peer(fd);
    }

    bool valid() const { return _fd != -1; }
    int descriptor() const { return _fd; }

    bool send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Nothing more will be sent: the other side's read ends after what was sent.
    void finishSending() { ::shutdown(_fd, SHUT_WR); }
    void close()
    {
        if (_fd != -1) ::close(_fd);
        _fd = -1;
    }

    // The next `count` NUL-terminated texts (without their NUL), waiting at most `ms`
    // milliseconds in all; fewer when the time is up or the connection ends.
    std::vector<std::string> receive(size_t count, int ms = 5000)
    {
        std::vector<std::string> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t at = _pending.find('\0'); at != std::string::npos && out.size() < count;
                 at = _pending.find('\0')) {
                out.push_back(_pending.substr(0, at));
                _pending.erase(0, at + 1);
            }
            if (out.size() >= count) return out;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return out;
            pollfd entry{_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return out;
            char buffer[65536];
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            _pending.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int _fd;
    std::string _pending;
};

// A listening local stream socket (the host's side of the "socket" run mode).
class UnixListener {
public:
    explicit UnixListener(const std::string& path) : _path(path)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(_fd, 4), 0);
    }
    ~UnixListener()
    {
        ::close(_fd);
        ::unlink(_path.c_str());
    }
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    // The next connection, waiting at most `ms` milliseconds; invalid when none came.
    Peer accept(int ms = 5000)
    {
        pollfd entry{_fd, POLLIN, 0};
        if (::poll(&entry, 1, ms) <= 0) return Peer();
        return Peer(::accept(_fd, nullptr, nullptr));
    }

private:
    std::string _path;
    int _fd;
};

// An MQTT sender that fails its first calls with an error code; thread-safe.
class FakeSender : public connector::MqttSender {
public:
    struct Sent {
        rest::Method method;
        std::string uri;
        std::string topic;
        int32_t status;
    };

    explicit FakeSender(int failures = 0, int code = 14) : _failures(failures), _code(code) {}

    // False: every failure is one that trying again cannot mend.
    void setRetryable(bool retryable) { _retryable = retryable; }
    bool canRetry(int) const override { return _retryable; }

    int send(rest::RestRequest* request) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_calls;
        if (_failures > 0) {
            --_failures;
            return _code;
        }
        _sent.push_back({request->getMethod(), request->getUri().toString(), request->getTopic(),
                         request->getHttpStatus()});
        return 0;
    }

    int calls()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent;
    }

private:
    std::mutex _mutex;
    int _failures;
    int _code;
    std::atomic<bool> _retryable{true};
    int _calls = 0;
    std::vector<Sent> _sent;
};

// A REST message as the driver sends it.
inline rest::RestRequest* outgoing(rest::Method method, const std::string& uri, int32_t status = 200,
                                   const std::string& body = std::string())
{
    auto* request = new rest::RestRequest();
    if (!body.empty()) {
        std::string text = "{\"url\":\"" + uri + "\",\"body\":" + body + "}";
        EXPECT_TRUE(request->parse(text)) << text;
    }
    request->setMethod(method);
    request->setUri(base::Uri(uri));
    request->setHttpStatus(status);
    return request;
}

} // namespace testing
} // namespace kest
