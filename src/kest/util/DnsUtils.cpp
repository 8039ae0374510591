/*
 * Converts dotted IPv4 text into a socket address by checking the target, parsing with inet_addr
 * and copying the finished structure over.
 */
#include "kest/util/DnsUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace kest {
namespace util {

DnsUtils::DnsResolver::DnsResolver() = default;

DnsUtils::DnsResolver::~DnsResolver() = default;

bool DnsUtils::DnsResolver::resolve(const std::string& text, struct sockaddr* target, int32_t size) const
{
    if (target == nullptr || text.empty()) return false;
    // The address is written as a sockaddr_in: a shorter target would overrun.
    if (size < 0 || static_cast<size_t>(size) < sizeof(sockaddr_in)) return false;
    // Cleared before parsing, so a rejected address does not leave an earlier family in target.
    target->sa_family = 0;
    in_addr_t address = inet_addr(text.c_str());
    if (address == INADDR_NONE || address == htonl(INADDR_ANY)) return false;
    sockaddr_in in;
    std::memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = 0;
    in.sin_addr.s_addr = address;
    std::memcpy(target, &in, sizeof in);
    return true;
}

} // namespace util
} // namespace kest
