// libFuzzer entry for the stack's JSON reader (network descriptions); not part
// of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/LtJsonFuzz.cpp
//       src/platform/lonstack/platform/LtJson.cpp -o ltjson_fuzz
//   ./ltjson_fuzz -max_len=4096 -max_total_time=60
#include "platform/lonstack/platform/LtJson.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lonstack::LtJson value;
    std::string error;
    const bool ok = lonstack::LtJson::parse(std::string(reinterpret_cast<const char*>(data), size), value, error);
    // A result is either a value or a reason, never both or neither.
    if (ok != error.empty()) __builtin_trap();
    return 0;
}
