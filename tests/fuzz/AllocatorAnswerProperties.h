#pragma once

// What must hold for any first line read from the Neuron-ID allocator, with its seeds and
// tokens: the seeded fuzz test and the libFuzzer entry check the same. Needs the LON
// driver's code.

#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/NeuronId.h"
#include "fuzz/FuzzSeeds.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline const FuzzInputs& allocatorAnswerInputs()
{
    static const FuzzInputs inputs{
        {"02:00:00:00:00:01\n", "02:00:00:00:00:01", " 02-00-00-00-00-0A \r\n", "0A1B2C3D4E5F", "0a 1b 2c 3d 4e 5f\t",
         "ID=0A1B2C3D4E5F", "deadbeef", "02:00:00:00:00:01:02", "02::00:00:00:00:01", "\n",
         "02:00:00:00:00:01 extra"},
        {"02", "FF", "0a", ":", "-", " ", "\t", "\r", "\n", "::", "  ", "ID=", "0x", "g"},
        std::string("0123456789abcdefABCDEFgG:- \t\r\n=x\x01\xc3\xa9\xff")};
    return inputs;
}

// Six pairs, at most one separator between two, blanks around, then a line end or what is
// left of one whose "\n" was read already.
inline bool isAllocatorAnswer(const std::string& text)
{
    static const std::regex pattern("[ \\t]*[0-9A-Fa-f]{2}([:\\- ]?[0-9A-Fa-f]{2}){5}[ \\t]*\\r?\\n?");
    return std::regex_match(text, pattern);
}

inline std::string allocatorAnswerFault(std::string_view input)
{
    const std::string text(input);
    const lon_driver::NeuronId before(std::string("01 02 03 04 05 06"));
    lon_driver::NeuronId id = before;
    const bool taken = lon_driver::DriverUtil::parseAllocatorAnswer(text, id);
    if (taken != isAllocatorAnswer(text)) return std::string(taken ? "taken" : "refused") + " against its form";
    if (!taken) return id == before ? std::string() : "a refused answer changed the id";
    // The id is the answer's digits, in their order.
    std::string digits;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string shown = id.toString();
    shown.erase(std::remove(shown.begin(), shown.end(), ' '), shown.end());
    if (digits != shown) return "id " + id.toString() + " from digits " + digits;
    return std::string();
}

} // namespace fuzz
} // namespace kest
