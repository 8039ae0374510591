// Framing throughput of the socket connector: small REST messages over a loopback TCP
// connection, read one by one with Socket::read. Target: at least 200 MB/s. The
// reference beside it receives the same stream with plain receives of the same buffer
// size and does nothing with the bytes, so the difference is what framing costs; the
// framer alone on memory shows the rest.
#include <algorithm>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "kest/base/Logger.h"
#include "kest/connector/MessageFramer.h"
#include "kest/connector/Socket.h"

using namespace kest;

namespace {

// A typical value update with a string that holds braces, then its NUL.
const std::string sMessage =
    R"({"method":"PUT","url":"/~/12/fb/0/dp/nvoTemp/dat/value","msgID":4711,)"
    R"("body":{"value":21.5,"text":"{set}","status":"ok"}})" +
    std::string(1, '\0');

// Many messages back to back, sent as one block.
std::string block()
{
    std::string text;
    while (text.size() < 256 * 1024) text += sMessage;
    return text;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A host that sends the block again and again until the connection goes.
class Sender {
public:
    explicit Sender(int fd) : _fd(fd), _thread([this] { run(); }) {}
    ~Sender()
    {
        ::shutdown(_fd, SHUT_RDWR);
        _thread.join();
        ::close(_fd);
    }

private:
    void run()
    {
        const std::string data = block();
        for (;;) {
            size_t done = 0;
            while (done < data.size()) {
                const ssize_t n = ::send(_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
        }
    }

    int _fd;
    std::thread _thread;
};

void BM_SocketReadTcp(benchmark::State& state)
{
    base::Logger::_logLevel = base::Logger::ERROR;
    connector::TcpServerSocket socket;
    if (!socket.open(0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    const int fd = connectTo(socket.getPort());
    if (fd == -1 || !socket.reconnect()) {
        state.SkipWithError("cannot connect");
        return;
    }
    int64_t bytes = 0;
    {
        Sender sender(fd);
        for (auto _ : state) {
            const std::string message = socket.read();
            bytes += static_cast<int64_t>(message.size()) + 1;
            benchmark::DoNotOptimize(message.data());
        }
        // The sender ends when the connection goes.
        socket.shutdown();
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocketReadTcp)->UseRealTime();

// Reference: the same stream through plain receives of the socket's buffer size, one
// receive per iteration (several messages each), on a connection of its own.
void BM_PlainRecvTcp(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        state.SkipWithError("cannot listen");
        return;
    }
    const int fd = connectTo(ntohs(address.sin_port));
    const int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (fd == -1 || server == -1) {
        state.SkipWithError("cannot connect");
        return;
    }
    int64_t bytes = 0;
    {
        Sender sender(fd);
        char buffer[connector::Socket::bufferSize];
        for (auto _ : state) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes += n;
            benchmark::DoNotOptimize(buffer);
        }
        ::shutdown(server, SHUT_RDWR);
    }
    ::close(server);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainRecvTcp)->UseRealTime();

// The framer alone over the same stream in memory, in pieces of the socket's buffer size.
void BM_FramerMemory(benchmark::State& state)
{
    const std::string data = block();
    connector::MessageFramer framer;
    const size_t piece = connector::Socket::bufferSize;
    int64_t bytes = 0;
    for (auto _ : state) {
        for (size_t start = 0; start < data.size(); start += piece) {
            const size_t length = std::min(piece, data.size() - start);
            size_t pos = 0;
            while (pos < length)
                if (framer.take(data.data() + start, length, pos) == connector::MessageFramer::Complete)
                    benchmark::DoNotOptimize(framer.takeMessage());
        }
        bytes += static_cast<int64_t>(data.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FramerMemory);

} // namespace
