// The POSIX UDP socket of an IP-852 channel.
#include "platform/lonstack/channel/LtIpLogicalChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lonstack {

namespace {

// Receive buffer of the kernel, for bursts.
constexpr int kSocketBuffer = 4 * 1024 * 1024;

} // namespace

LtUdpSocket::LtUdpSocket() : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), _wake{-1, -1}
{
    // Both ends become -1 together on failure, so a test of _wake[0] alone tells whether the pipe
    // exists.
    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) _wake[0] = _wake[1] = -1;
}

LtUdpSocket::~LtUdpSocket()
{
    // Wakes a reader that is still polling, but does not wait for it; the reader must have left
    // before the descriptors go.
    close();
    if (_fd >= 0) ::close(_fd);
    if (_wake[0] >= 0) ::close(_wake[0]);
    if (_wake[1] >= 0) ::close(_wake[1]);
}

int LtUdpSocket::bind(uint32_t address, uint16_t port)
{
    // A failed socket or pipe in the constructor shows up here, as an errno value like the other
    // failures of bind.
    if (_fd < 0 || _wake[0] < 0) return EMFILE;
    const int off = 0;
    ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off));
    const int size = kSocketBuffer;
    ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return errno;
    return 0;
}

bool LtUdpSocket::sendTo(uint32_t address, uint16_t port, const byte* data, int length)
{
    if (_fd < 0 || _closed.load() || length <= 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    for (;;) {
        const ssize_t n = ::sendto(_fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to),
                                   sizeof(to));
        // True means that the kernel took the whole datagram, not that it arrived.
        if (n >= 0) return n == length;
        if (errno != EINTR) return false;
    }
}

int LtUdpSocket::take(byte* buffer, int capacity, uint32_t& address, uint16_t& port)
{
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    // MSG_TRUNC gives the datagram's real length, so an oversize one is seen
    // as such and never parsed cut.
    const ssize_t n = ::recvfrom(_fd, buffer, static_cast<size_t>(capacity), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Set by each read and used by receive: a run of datagrams is read without poll until one read
    // finds nothing.
    _recentlyReceived = n > 0;
    if (n <= 0) return 0;
    address = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
    // May exceed capacity: with room for 1500 bytes, a datagram of 2000 fills 1500 and returns
    // 2000, so the caller must compare before it parses.
    return static_cast<int>(n);
}

int LtUdpSocket::receive(byte* buffer, int capacity, uint32_t& address, uint16_t& port, int timeoutMs)
{
    if (_fd < 0 || _closed.load()) return -1;
    // Datagrams come in runs: after one, the next is often waiting already,
    // and taking it at once spares the wait.
    const int n = _recentlyReceived ? take(buffer, capacity, address, port) : 0;
    if (n > 0) return n;
    // The pipe's read end lets close() end a wait that has no timeout. Its byte is not read back,
    // so it stays readable.
    pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    // Tested before the datagram, so after a close the result is -1 even when data is ready too; 0
    // means that nothing came in time.
    if (_closed.load()) return -1;
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) return 0;
    return take(buffer, capacity, address, port);
}

int LtUdpSocket::receiveWaiting(byte* buffer, int capacity, uint32_t& address, uint16_t& port)
{
    if (_fd < 0 || _closed.load()) return 0;
    return take(buffer, capacity, address, port);
}

void LtUdpSocket::close()
{
    // The first call alone writes to the pipe. The descriptors stay open until the destructor, so
    // a thread inside poll never watches a number that has been reused.
    if (_closed.exchange(true)) return;
    if (_wake[1] >= 0) {
        const byte one = 1;
        const ssize_t ignored = ::write(_wake[1], &one, 1);
        (void)ignored;
    }
}

} // namespace lonstack
