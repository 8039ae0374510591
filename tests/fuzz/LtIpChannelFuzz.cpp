// libFuzzer entry: datagrams through the receive path of an IP-852 channel (admission,
// reassembly, the data path into a router half, the configuration protocol) over a socket
// that never touches the network. The first byte picks the sender and the authentication.
// Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/IpChannelFuzzRig.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kest::fuzz::FuzzInputs inputs;
    for (const auto& seed : lonstack_test::IpChannelFuzzRig::seeds()) inputs.seeds.emplace_back(seed.begin(), seed.end());
    return kest::fuzz::initialize(inputs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lonstack_test::IpChannelFuzzRig* rig = new lonstack_test::IpChannelFuzzRig; // lives to the end
    rig->feed(data, size);
    return 0;
}
