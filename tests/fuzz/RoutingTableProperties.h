#pragma once

// What must hold for any value the host gives a "routerTableConfig" data point: its numbers
// become bits of a 32-byte forwarding map and nothing is written past the map, every bit set
// is one the value names (a number 0..255, or its whole part), and the bits already set stay.
// The seeded fuzz test and the libFuzzer entry check the same. Needs the LON driver's code.

#include "OXA_driver/DriverDevice.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/driver/Dp.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceDp.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline const FuzzInputs& routingTableInputs()
{
    static const FuzzInputs inputs{
        {"[0,9,255,256]", "[]", "[1,8]", "[-1,4294967296,1e10,\"3\",null,2.9]", "{\"a\":1}", "17", "null",
         "[[1],{\"x\":2},true]", "[255.99,-0.5,1e-300]", "\"01020304\""},
        {"[", "]", ",", "0", "255", "256", "-1", "4294967295", "4294967296", "1e10", "2.5", "null", "true", "\"\"",
         "{", "}", ":"},
        std::string("[]{},:\"0123456789-.eE+truenl ")};
    return inputs;
}

// The fault found for the host's value, empty when every promise holds.
inline std::string routingTableFault(std::string_view text)
{
    json::Value value;
    json::Parser parser(&value);
    if (parser.parse(text.data(), text.size()) != json::Parser::Done) return std::string();
    schema::fragment::DeviceDp cfg;
    cfg.getDat().setValue(value);
    driver::Dp dp;
    dp.setCfg(&cfg);
    // The map in the middle of guard bytes; two bits set before.
    uint8_t memory[96];
    std::memset(memory, 0xA5, sizeof(memory));
    uint8_t* map = memory + 32;
    std::memset(map, 0, 32);
    map[3] = 0x10;
    map[31] = 0x01;
    lon_driver::DriverDevice::initRoutingTable(map, &dp);
    dp.setCfg(nullptr);
    for (int i = 0; i < 32; ++i)
        if (memory[i] != 0xA5 || memory[64 + i] != 0xA5) return "a byte next to the map was written";
    if (!(map[3] & 0x10) || !(map[31] & 0x01)) return "a bit set before was cleared";
    uint8_t expected[32] = {};
    expected[3] = 0x10;
    expected[31] = 0x01;
    if (value.isArray())
        for (size_t i = 0; i < value.getSize(); ++i) {
            double n = -1;
            if (value[i].isInteger())
                n = static_cast<double>(value[i].asInt64());
            else if (value[i].isNumber())
                n = value[i].asDouble();
            if (n >= 0 && n < 256) {
                const int bit = static_cast<int>(n);
                expected[bit / 8] = static_cast<uint8_t>(expected[bit / 8] | (1u << (bit % 8)));
            }
        }
    if (std::memcmp(expected, map, 32) != 0) return "the map holds other bits than the value names";
    return std::string();
}

} // namespace fuzz
} // namespace kest
