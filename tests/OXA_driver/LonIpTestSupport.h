#pragma once

// UDP endpoints for the tests that run the driver's devices on IP-852 channels over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kest {
namespace testing {

// A UDP socket bound to the endpoint, closed when it goes.
class HeldEndpoint {
public:
    HeldEndpoint(uint32_t address, uint16_t port) : _fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(address);
        at.sin_port = htons(port);
        _bound = _fd >= 0 && bind(_fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    }
    ~HeldEndpoint()
    {
        if (_fd >= 0) close(_fd);
    }
    HeldEndpoint(const HeldEndpoint&) = delete;
    HeldEndpoint& operator=(const HeldEndpoint&) = delete;
    bool bound() const { return _bound; }

private:
    int _fd;
    bool _bound = false;
};

// A UDP port that nobody holds on the address, among the driver's IP-852 ports (1500 to
// 1700); 0 when none is free. Runs of other programs start elsewhere in the range. The
// driver gives each device a port of its own, whatever the address: not the one given.
inline uint16_t freeDriverPort(uint32_t address, uint16_t other = 0)
{
    const int start = static_cast<int>(getpid() % 200);
    for (int i = 0; i <= 200; ++i) {
        const auto port = static_cast<uint16_t>(1500 + (start + i) % 201);
        if (port != other && HeldEndpoint(address, port).bound()) return port;
    }
    return 0;
}

} // namespace testing
} // namespace kest
