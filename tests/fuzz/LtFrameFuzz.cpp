// libFuzzer entry for the LonTalk frame decoder; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/LtFrameFuzz.cpp
//       src/platform/lonstack/wire/LtFrame.cpp -o ltframe_fuzz
//   ./ltframe_fuzz -max_len=300 -max_total_time=60
#include "platform/lonstack/wire/LtFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lonstack::LtFrame frame;
    if (!lonstack::LtFrameCodec::decode(data, static_cast<int>(size), frame)) return 0;
    // What decodes encodes back to the same bytes.
    uint8_t out[lonstack::LtFrame::MAX_SIZE];
    const int n = lonstack::LtFrameCodec::encode(frame, out, sizeof(out));
    if (n != static_cast<int>(size) || std::memcmp(out, data, size) != 0) __builtin_trap();
    return 0;
}
