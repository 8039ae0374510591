// libFuzzer entry for the framing of the socket stream; not part of the default build.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//       tests/fuzz/MessageFramerFuzz.cpp -Lbuild/<dir>/src/kest -lkest -o framer_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/kest ./framer_fuzz -max_len=65536
// The first byte picks the size of the receives; the stream must frame the same as
// when it arrives in one piece, and every message must start at a '{'.
#include "kest/connector/MessageFramer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> frame(const char* data, size_t size, size_t piece)
{
    std::vector<std::string> out;
    kest::connector::MessageFramer framer;
    for (size_t start = 0; start < size; start += piece) {
        const size_t length = size - start < piece ? size - start : piece;
        size_t pos = 0;
        while (pos < length) {
            const auto result = framer.take(data + start, length, pos);
            if (result == kest::connector::MessageFramer::Complete || result == kest::connector::MessageFramer::Cut)
                out.push_back(framer.takeMessage());
            else if (result == kest::connector::MessageFramer::TooLong)
                return out;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::vector<std::string> whole = frame(text, size - 1, size);
    if (frame(text, size - 1, piece) != whole) std::abort();
    for (const std::string& message : whole)
        if (message.empty() || message[0] != '{' || message.find('\0') != std::string::npos) std::abort();
    return 0;
}
