/*
 * Holds a domain with two 256-bit tables, one for subnets and one for groups. Both go through the
 * same static helpers, so numbering and range rules are identical for the two.
 */
#pragma once

#include "platform/lonstack/values/LtDomain.h"

#include <cstring>

namespace lonstack {

// The forwarding tables of one router side in one domain: a bit per subnet and
// per group, bit n being bit n mod 8 of byte n / 8. [P routers]
class LtRoutingMap {
public:
    static constexpr int TABLE_SIZE = 32;

    LtRoutingMap() : _subnets{}, _groups{} {}

    const LtDomain& getDomain() const { return _domain; }
    void setDomain(const LtDomain& domain) { _domain = domain; }
    const byte* getSubnets() const { return _subnets; }
    const byte* getGroups() const { return _groups; }
    void setSubnets(const byte* table) { copy(_subnets, table); }
    void setGroups(const byte* table) { copy(_groups, table); }
    bool hasSubnet(int subnet) const { return test(_subnets, subnet); }
    bool hasGroup(int group) const { return test(_groups, group); }
    void setSubnet(int subnet, bool on) { put(_subnets, subnet, on); }
    void setGroup(int group, bool on) { put(_groups, group, on); }

private:
    // Null clears the table; otherwise the source must supply all 32 bytes.
    static void copy(byte* to, const byte* from)
    {
        if (from == nullptr)
            std::memset(to, 0, TABLE_SIZE);
        else
            std::memcpy(to, from, TABLE_SIZE);
    }
    static bool test(const byte* table, int n)
    {
        // The range test comes first, so a number outside 0 to 255 reads as not set and never
        // indexes the table. For 10, byte 1 is tested with mask 0x04.
        return n >= 0 && n < TABLE_SIZE * 8 && (table[n / 8] & (1 << (n % 8))) != 0;
    }
    static void put(byte* table, int n, bool on)
    {
        // Numbers out of range are ignored without notice.
        if (n < 0 || n >= TABLE_SIZE * 8) return;
        if (on)
            table[n / 8] = static_cast<byte>(table[n / 8] | (1 << (n % 8)));
        else
            table[n / 8] = static_cast<byte>(table[n / 8] & ~(1 << (n % 8)));
    }

    LtDomain _domain;
    byte _subnets[TABLE_SIZE];
    byte _groups[TABLE_SIZE];
};

} // namespace lonstack
