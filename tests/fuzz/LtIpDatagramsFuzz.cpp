// libFuzzer entry: sequences of IP-852 datagrams through one channel, so that what one
// datagram leaves behind meets the next: reassembly of segments, the duplicate window per
// sender and session, membership changes. Each datagram is a big-endian u16 length and the
// datagram as the single-datagram entry takes it. Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/IpChannelFuzzRig.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kest::fuzz::FuzzInputs inputs;
    for (const auto& seed : lonstack_test::IpChannelFuzzRig::sequenceSeeds())
        inputs.seeds.emplace_back(seed.begin(), seed.end());
    return kest::fuzz::initialize(inputs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A channel of its own per input: the sequence alone decides what happens.
    lonstack_test::IpChannelFuzzRig rig;
    rig.feedSequence(data, size);
    return 0;
}
