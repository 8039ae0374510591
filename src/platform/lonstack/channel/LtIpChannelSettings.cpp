// What the host reads and sets of an IP-852 channel: its key, its counters,
// its server and members, and the check of a server.
#include "platform/lonstack/channel/LtIpLogicalChannel.h"

#include "platform/lonstack/channel/LtLink.h"
#include "platform/lonstack/values/LtLinkStats.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace lonstack {

// Fills out with STATISTICS_COUNT 32-bit values, so the caller must provide room for all of them;
// a null out is ignored. The values are gathered in a local array under the lock and copied as
// bytes, so out needs no alignment.
void LtIpLogicalChannel::getIpStatistics(byte* out)
{
    if (out == nullptr) return;
    uint32_t values[STATISTICS_COUNT];
    {
        std::lock_guard<std::mutex> lock(_mutex);
        statisticsBlock(values);
    }
    std::memcpy(out, values, sizeof(values));
}

// Takes no lock: getIpStatistics already holds _mutex when it calls this, and locking it again
// would deadlock.
void LtIpLogicalChannel::statisticsBlock(uint32_t* values) const
{
    IpStatistics::Live live;
    for (const Member& m : _client.config().members) {
        // The channel's own entry is not counted. With itself and two others listed, one of them
        // heard, members becomes 2 and activeMembers 1.
        if (m.address == _address && m.port == _port) continue;
        ++live.members;
        auto it = _peers.find({m.address, m.port});
        if (it != _peers.end() && it->second.heard) ++live.activeMembers;
    }
    // A null link, or one that is not an LtLinkBase, leaves both native counts at their defaults.
    if (auto* link = dynamic_cast<LtLinkBase*>(_masterLink)) {
        LtLinkStats native(false);
        link->getStatistics(native);
        live.nativeSent = native.get(LtLinkStats::TRANSMITTED);
        live.nativeReceived = native.get(LtLinkStats::RECEIVED);
    }
    _stats.block(live, values);
}

void LtIpLogicalChannel::clearIpStatistics()
{
    std::lock_guard<std::mutex> lock(_mutex);
    clearStatisticsLocked();
}

void LtIpLogicalChannel::clearStatisticsLocked()
{
    _stats.clear();
    // The peer entries stay and only their heard marks go, so activeMembers restarts at 0 and
    // grows as peers are heard again.
    for (auto& peer : _peers) peer.second.heard = false;
}

void LtIpLogicalChannel::getAuthenticSecret(byte* secret) const
{
    if (secret == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _signer.copyKey(secret);
}

void LtIpLogicalChannel::setAuthenticSecret(const byte* secret)
{
    if (secret == nullptr) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _signer.setKey(secret);
    // The new key signs from now on; the stored copy follows once the debounce timer runs.
    persistSoon();
}

bool LtIpLogicalChannel::getIsAuthenticating() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _signer.authenticating();
}

void LtIpLogicalChannel::setAuthentication(bool on)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _signer.setAuthenticating(on);
    persistSoon();
}

bool LtIpLogicalChannel::getConfigServer(uint32_t& address, uint16_t& port) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const IpChannelConfig& config = _client.config();
    address = config.hasServer ? config.csAddress : 0;
    port = config.hasServer ? config.csPort : 0;
    return config.hasServer;
}

std::vector<LtIpLogicalChannel::Member> LtIpLogicalChannel::getMembers() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _client.config().members;
}

int LtIpLogicalChannel::startConfigServerCheckEx(uint32_t address, uint16_t port)
{
    int result = CsCommTest::eRunning;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        result = _client.startCheck(address, port);
    }
    // Reports queued by the check go out here, after the scope above has ended, because
    // flushReports takes _mutex itself.
    flushReports();
    return result;
}

int LtIpLogicalChannel::getConfigServerCheckCompleteEx(uint32_t& address, uint16_t& port)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _client.checkResult(address, port);
}

std::string LtIpLogicalChannel::endpointText(uint32_t address, uint16_t port)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
    return text;
}

bool LtIpLogicalChannel::parseEndpoint(const std::string& text, uint32_t& address, uint16_t& port)
{
    const size_t colon = text.rfind(':');
    // The length from the colon on includes the colon, so more than 6 means more than five digits.
    // That keeps value at 99999 or less before the range test below.
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6) return false;
    in_addr a{};
    if (::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
    unsigned long value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value == 0 || value > 0xFFFF) return false;
    // The outputs are written only after every test has passed, so a failed parse leaves the
    // caller's values as they were.
    address = ntohl(a.s_addr);
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace lonstack
