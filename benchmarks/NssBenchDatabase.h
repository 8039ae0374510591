#pragma once

// A large NSS network for the benchmarks: channels of devices with Neuron IDs, addresses,
// templates and 20 program ids that the catalog has a file for, and a network interface.

#include "platform/nss/NssDatabase.h"

#include <cstdio>
#include <string>

namespace kest {
namespace bench {

inline nss::NssDatabase nssNetwork(const std::string& name, int channels, int devicesPerChannel)
{
    nss::NssDatabase db;
    db.withLonWorksPath("C:\\LonWorks");
    for (int p = 0; p < 20; ++p) {
        char id[32];
        std::snprintf(id, sizeof id, "90000100000000%02d", p);
        db.catalog.files.push_back({nss::nssText(id), 6, 0, nss::nssText(std::string(id) + ".fpt")});
    }
    nss::NssNetwork n(name);
    n.withDomain("2A", 1).withNiDevice(1);
    for (int c = 0; c < channels; ++c) {
        nss::NssChannel channel("Channel " + std::to_string(c), 4, static_cast<int16_t>(c + 1));
        for (int d = 0; d < devicesPerChannel; ++d) {
            const int handle = c * devicesPerChannel + d + 1;
            char programId[32];
            std::snprintf(programId, sizeof programId, "90000100000000%02d", handle % 20);
            channel.withDevice(nss::NssDevice("Device " + std::to_string(handle), handle)
                                   .withAddress(static_cast<int16_t>(c + 1), static_cast<int16_t>(d + 1))
                                   .withNeuronId("05001A2B3C4D")
                                   .withProgramId(programId)
                                   .withTemplate("T1", "E1")
                                   .withLocation("Floor 2")
                                   .withDescription("a device"));
        }
        n.withChannel(channel);
    }
    db.withNetwork(n);
    return db;
}

} // namespace bench
} // namespace kest
