// libFuzzer entry for the REST message parser; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/RestRequestFuzz.cpp -Lbuild/<dir>/src/kest -lkest -o rest_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/kest ./rest_fuzz -max_len=8192
// Coverage guidance and reports inside the library need it built with
// -fsanitize=fuzzer-no-link,address as well.
#include "kest/base/Logger.h"
#include "kest/rest/RestRequest.h"
#include "kest/util/RestUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    std::string text(reinterpret_cast<const char*>(data), size);
    kest::rest::RestRequest r;
    if (r.parse(text, false)) {
        r.getDiscriminator();
        kest::util::RestUtils::getMaxAge_ms(r);
        std::unique_ptr<kest::rest::RestRequest> answer(r.createResponse());
        kest::rest::RestRequest again;
        again.parse(r.toString(), false);
    }
    r.toLogString();
    return 0;
}
