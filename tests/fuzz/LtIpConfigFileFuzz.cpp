// libFuzzer entry: the saved configuration of an IP-852 channel (its server, members, routing
// copies and key), read by a channel that starts on it, which then answers a request. Built
// and run by scripts/fuzz.sh.
#include "fuzz/FuzzEntry.h"
#include "platform/lonstack/IpChannelFuzzRig.h"
#include "platform/lonstack/engine/LtPersistFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string& folder()
{
    static std::string path;
    return path;
}

void removeFolder()
{
    const std::string command = "rm -rf '" + folder() + "'";
    if (std::system(command.c_str()) != 0) return;
}

lonstack_test::IpConfigFileRig& rig()
{
    static lonstack_test::IpConfigFileRig* instance = [] {
        char pattern[] = "/tmp/ltip_config_fuzz_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder() = pattern;
        std::atexit(removeFolder);
        return new lonstack_test::IpConfigFileRig(folder());
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rig();
    kest::fuzz::FuzzInputs inputs;
    const std::vector<lonstack::byte> saved = lonstack_test::IpConfigFileRig::saved();
    if (saved.empty()) std::abort();
    inputs.seeds.emplace_back(saved.begin(), saved.end());
    inputs.tokens = {"LTST"};
    return kest::fuzz::initialize(inputs);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rig();
    // The fuzzer rarely finds a matching CRC on its own: half the inputs get one.
    std::vector<uint8_t> file(data, data + size);
    if (!file.empty() && (file[0] & 1) != 0 && file.size() >= lonstack::LtPersistFile::CRC_SIZE) {
        const uint32_t crc = lonstack::LtPersistFile::crc32(file.data(), file.size() - lonstack::LtPersistFile::CRC_SIZE);
        for (int i = 0; i < 4; ++i) file[file.size() - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    lonstack_test::IpConfigFileRig::load(file.data(), file.size());
    return 0;
}
