#pragma once

// What reaches a node's engine from outside, as seeds for its fuzz test and
// its libFuzzer entry: frames on a segment (the host 1/126 towards a node at
// 1/5 in domain 11, whose memory window starts at 0x20), and node-definition
// files.
#include "platform/lonstack/engine/NodeTables.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <string>
#include <vector>

namespace lonstack_test {

inline std::vector<std::vector<byte>> frameSeeds()
{
    static const char* const frames[] = {
        "00 19 01 FE 01 85 11 00 51",                          // query status, request
        "00 19 01 FE 01 85 11 01 6D 01 00 00 06",              // read memory, read-only
        "00 19 01 FE 01 85 11 02 6D 00 00 20 10",              // read memory, the window
        "00 19 01 FE 01 85 11 03 6E 02 00 02 02 00 AB CD",     // write memory, configuration
        "00 19 01 FE 01 85 11 04 68 FF 00 06",                 // query NV config, long index
        "00 19 01 FE 01 85 11 05 6B 01 C2 34 53",              // update NV config
        "00 19 01 FE 01 85 11 06 73 05",                       // fetch
        "00 19 01 FE 01 85 11 07 70 26 02 00 00",              // expanded query domain
        "00 19 01 FE 01 85 11 08 70 25 05 00 01 00 00 00 00 00 00", // expanded update NV
        "00 19 01 FE 01 85 11 09 60 02 00 01 12 34",           // write NV by index
        "00 09 01 FE 01 85 11 0A 81 02 0A 28",                 // NV update, acknowledged
        "00 19 01 FE 01 85 11 0B C1 02",                       // NV poll
        "00 19 01 FE 01 85 11 0C 10 01 02",                    // application request
        "00 19 01 FE 01 85 11 0D 7E 6D 01 00 00 06",           // escape on a plain node
        "00 29 01 FE 01 85 11 6E 01 02 03 04 05 06 07 08",     // authentication reply out of the blue
        "00 19 01 FE 01 85 11 0F 62 01",                       // respond to query
        "00 19 01 FE 01 85 11 83 51",                          // authenticated request: challenged
        "00 19 01 FE 01 85 11 04 6C 02 00",                    // reset
        "00 10 01 FE 00 01 61 02",                             // query ID, flex broadcast
        "80 35 01 FE 02 11 81 02 00 00",                       // group update, unknown group
    };
    std::vector<std::vector<byte>> out;
    for (const char* frame : frames) out.push_back(hex(frame));
    return out;
}

inline std::vector<std::vector<byte>> nodeDefinitionSeeds()
{
    using lonstack::NodeTables;
    auto nv = [](int index, int type, int length, uint32_t flags, const std::string& name) {
        NodeTables::DynamicNv d;
        d.index = index;
        d.type = type;
        d.length = length;
        d.flags = flags;
        d.name = name;
        return d;
    };
    return {
        NodeTables::toNodeDefinition({}),
        NodeTables::toNodeDefinition({nv(3, 105, 2, 0x80000000u, "nvoDyn")}),
        NodeTables::toNodeDefinition({nv(0, 0, 0, 0, ""), nv(4095, 0xFFFF, 228, 0xE0200000u, "nviLong"),
                                      nv(300, 8, 4, 0x60000000u, std::string(300, 'n'))}),
    };
}

} // namespace lonstack_test
