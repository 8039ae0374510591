#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

struct sockaddr;

namespace kest {
namespace util {

class KEST_API DnsUtils {
public:
    DnsUtils() = delete;

    // Turns numeric IPv4 text into a socket address; no name service is asked.
    class DnsResolver {
    public:
        DnsResolver();
        virtual ~DnsResolver();

        // Fills target as an IPv4 socket address (port 0) from dotted text in
        // any form inet_addr accepts. False for a null or too small target
        // (left untouched), an empty text (target untouched), a host name, and
        // 0.0.0.0 or 255.255.255.255 (address family left 0).
        bool resolve(const std::string& text, struct sockaddr* target, int32_t size) const;
    };
};

} // namespace util
} // namespace kest
