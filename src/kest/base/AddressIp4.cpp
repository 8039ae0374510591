/*
 * Holds an IPv4 address as four bytes, converts it from and to dotted text, and compares it
 * bytewise.
 */
#include "kest/base/AddressIp4.h"

#include "kest/base/Logger.h"

#include <cstdio>
#include <cstring>

namespace kest {
namespace base {

AddressIp4::AddressIp4() : _data{} {}

AddressIp4::AddressIp4(const uint8_t* p) : _data{}
{
    if (p) std::memcpy(_data, p, sizeof(_data));
}

AddressIp4::AddressIp4(const std::string& text) : _data{}
{
    fromString(text);
}

bool AddressIp4::operator==(const AddressIp4& other) const
{
    return std::memcmp(_data, other._data, sizeof(_data)) == 0;
}

bool AddressIp4::operator!=(const AddressIp4& other) const
{
    return !(*this == other);
}

bool AddressIp4::operator<(const AddressIp4& other) const
{
    return std::memcmp(_data, other._data, sizeof(_data)) < 0;
}

bool AddressIp4::fromString(const std::string& text)
{
    unsigned parts[4] = {};
    int scanned = std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u", &parts[0], &parts[1], &parts[2], &parts[3]);
    if (scanned == 4 && parts[0] < 256 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256) {
        for (int i = 0; i < 4; ++i) _data[i] = uint8_t(parts[i]);
        return true;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[AddressIp4::fromString] could not parse ipv4: '%s'\n", text.c_str());
    return false;
}

std::string AddressIp4::toString() const
{
    char text[16];
    int n = std::snprintf(text, sizeof(text), "%d.%d.%d.%d", _data[0], _data[1], _data[2], _data[3]);
    return std::string(text, n > 0 ? size_t(n) : 0);
}

void AddressIp4::clear()
{
    std::memset(_data, 0, sizeof(_data));
}

} // namespace base
} // namespace kest
