#pragma once

// What every libFuzzer entry shares: no log output, a seed corpus and a dictionary written
// on request, and an abort with the report when a property fails.

#include "fuzz/FuzzProperties.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/base/Logger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace fuzz {

// A token in the dictionary syntax of libFuzzer: quoted, with \xNN for what is not plain.
inline std::string dictionaryEntry(const std::string& token)
{
    std::string out = "\"";
    for (const char c : token) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Called by libFuzzer before the first input. With KEST_FUZZ_SEED_DIR set, writes the seeds
// into that folder and the tokens into the file beside it with ".dict" appended, then ends.
inline int initialize(const FuzzInputs& inputs)
{
    base::Logger::_logLevel = static_cast<base::Logger::Level>(-1);
    const char* dir = std::getenv("KEST_FUZZ_SEED_DIR");
    if (dir == nullptr) return 0;
    const std::vector<std::string>& corpus = inputs.corpus.empty() ? inputs.seeds : inputs.corpus;
    for (size_t i = 0; i < corpus.size(); ++i)
        std::ofstream(std::string(dir) + "/seed-" + std::to_string(i), std::ios::binary) << corpus[i];
    {
        std::ofstream dictionary(std::string(dir) + ".dict", std::ios::binary);
        for (const std::string& token : inputs.tokens) dictionary << dictionaryEntry(token) << "\n";
    } // written out before exit, which runs no destructors of locals
    std::exit(0);
}

template <class Fault>
int check(Fault fault, const uint8_t* data, size_t size)
{
    const std::string report = fault(std::string_view(reinterpret_cast<const char*>(data), size));
    if (report.empty()) return 0;
    std::fprintf(stderr, "property failed: %s\n", report.c_str());
    std::abort();
}

} // namespace fuzz
} // namespace kest
