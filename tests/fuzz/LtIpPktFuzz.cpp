// libFuzzer entry for the IP-852 packet parsers; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/LtIpPktFuzz.cpp
//       $(find src/platform/lonstack -name '*.cpp') -lpthread -o ltip_fuzz
//   ./ltip_fuzz -max_len=2048 -max_total_time=60
#include "platform/lonstack/ip852/LtIpPktBase.h"
#include "platform/lonstack/ip852/LtIpSegmentor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lonstack::LtIpSegmentor segmentor;
    const int length = static_cast<int>(size);
    lonstack::LtIpPktHeader header;
    if (!header.parse(data, length)) return 0;
    std::unique_ptr<lonstack::LtIpPktBase> packet = lonstack::LtIpPktBase::create(header.getType(), header.getVendorCode());
    if (packet->parse(data, length)) {
        std::string dump;
        packet->dump(dump);
        std::vector<uint8_t> built(static_cast<size_t>(packet->size()));
        if (packet->build(built.data(), static_cast<int>(built.size())) == packet->size()) {
            std::unique_ptr<lonstack::LtIpPktBase> again = lonstack::LtIpPktBase::create(packet->getType(), packet->getVendorCode());
            if (!again->parse(built.data(), static_cast<int>(built.size()))) __builtin_trap();
        }
    }
    segmentor.receivedPacket(lonstack::LtPktInfo(data, length, 1, 2), 1, 2);
    return 0;
}
