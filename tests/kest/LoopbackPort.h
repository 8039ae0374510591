#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kest {
namespace testing {

// A port that nothing has bound on this loopback address (host order) right now, for
// sockets of this type (SOCK_STREAM or SOCK_DGRAM); 0 when none could be had.
inline uint16_t freePortOn(uint32_t address, int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = 0;
    socklen_t length = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline int freePort() { return freePortOn(INADDR_LOOPBACK, SOCK_STREAM); }

} // namespace testing
} // namespace kest
