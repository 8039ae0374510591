// libFuzzer entry: the node-definition file, in which a node keeps its dynamic network
// variables across restarts. A file it accepts writes back to one that reads the same.
// Built and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/engine/EngineSeeds.h"
#include "platform/lonstack/engine/LtPersistFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kest::fuzz::FuzzInputs inputs;
    for (const auto& seed : lonstack_test::nodeDefinitionSeeds()) inputs.seeds.emplace_back(seed.begin(), seed.end());
    inputs.tokens = {"LTST"};
    return kest::fuzz::initialize(inputs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using lonstack::NodeTables;
    // The fuzzer rarely finds a matching CRC on its own: half the inputs get one.
    std::vector<uint8_t> file(data, data + size);
    if (!file.empty() && (file[0] & 1) != 0 && file.size() >= lonstack::LtPersistFile::CRC_SIZE) {
        const uint32_t crc = lonstack::LtPersistFile::crc32(file.data(), file.size() - lonstack::LtPersistFile::CRC_SIZE);
        for (int i = 0; i < 4; ++i) file[file.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    std::vector<NodeTables::DynamicNv> nvs;
    if (!NodeTables::fromNodeDefinition(file.data(), static_cast<int>(file.size()), nvs)) {
        if (!nvs.empty()) __builtin_trap();
        return 0;
    }
    for (const NodeTables::DynamicNv& nv : nvs)
        if (nv.length > lonstack::LT_MAX_APDU_DATA || nv.name.size() > 255) __builtin_trap();
    const std::vector<uint8_t> again = NodeTables::toNodeDefinition(nvs);
    std::vector<NodeTables::DynamicNv> back;
    if (!NodeTables::fromNodeDefinition(again.data(), static_cast<int>(again.size()), back) || !(back == nvs))
        __builtin_trap();
    return 0;
}
