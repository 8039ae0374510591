// libFuzzer entry for the stand-alone host's configuration file; not part of the
// default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/SoloConfigFuzz.cpp -Lbuild/<dir>/src/kest -lkest -o solo_config_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/kest ./solo_config_fuzz -max_len=4096
// Each input is written to a file of the fuzzer's own and replayed as a configuration.
#include "kest/base/Logger.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"
#include "kest/solo/Master.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class Discard : public kest::base::MessageRouter {
public:
    bool send(kest::base::Message* message) override
    {
        delete message;
        return true;
    }
};

std::string configPath()
{
    return "/tmp/kest_solo_config_fuzz_" + std::to_string(static_cast<long>(getpid())) + ".json";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    static const std::string path = configPath();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    Discard router;
    kest::solo::Master master(path);
    master.setMessageRouter(&router);
    kest::solo::StartMsg start;
    master.process(start);
    return 0;
}
