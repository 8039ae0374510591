/*
 * Converts addresses for text and sockets, reads the monotonic clock and copies packets.
 */
#include "OXA_driver/lon_ltip_config_server/CsUtils.h"

#include "platform/lonstack/platform/LtPlatform.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

void FormatIpAddress(uint32_t address, uint16_t port, CString& out)
{
    // The highest byte comes first: 0xC0A80001 gives 192.168.0.1.
    const unsigned a = (address >> 24) & 0xFF, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF, d = address & 0xFF;
    if (port != 0)
        out.Format("%u.%u.%u.%u:%u", a, b, c, d, static_cast<unsigned>(port));
    else
        out.Format("%u.%u.%u.%u", a, b, c, d);
}

uint64_t GetMicroseconds()
{
    return lonstack::LtPlatform::getClock().monotonicUs();
}

uint64_t GetMilliseconds()
{
    return lonstack::LtPlatform::getClock().monotonicMs();
}

uint16_t MakeSockAddrIn(uint32_t address, uint16_t port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out.sin_port;
}

int StorePacketCopy(uint32_t size, uint32_t& length, std::vector<uint8_t>& buffer, const uint8_t* data,
                    uint32_t count, uint32_t* sizeValue)
{
    // A null source counts as empty: the call still returns 1 with length 0, while *sizeValue
    // becomes count * 4.
    if (data == nullptr && size != 0) size = 0;
    try {
        buffer.assign(data, data + size);
        buffer.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        // The swap gives the old storage back as well, which clear() would keep, so buffer and
        // length agree on failure.
        std::vector<uint8_t>().swap(buffer);
        length = 0;
        if (sizeValue != nullptr) *sizeValue = 0;
        return 0;
    }
    length = size;
    if (sizeValue != nullptr) *sizeValue = count * 4;
    return 1;
}
