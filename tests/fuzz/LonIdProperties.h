#pragma once

// What must hold for any text read as a Neuron ID or a domain id, with the seeds and
// tokens of both: the seeded fuzz test and the libFuzzer entry check the same. Needs the
// LON driver's code.

#include "OXA_driver/DomainId.h"
#include "OXA_driver/NeuronId.h"
#include "fuzz/FuzzSeeds.h"

#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline const FuzzInputs& lonIdInputs()
{
    static const FuzzInputs inputs{
        {"FE:12:34:56:78:00", "fe 12 34 56 78 00", "FE1234567800", "FE12345678001", "05 00 1A 2B 3C 4D", "12 34",
         "ABCDEF", "0102030405060708", "1", "zz:zz"},
        {"FE", "00", "ff", ":", " ", "-", "0x", "12 34 56 78 9A BC"},
        std::string("0123456789abcdefABCDEFgG: -x\x01\xc3\xa9\xff")};
    return inputs;
}

// The number of whole digit pairs in the text, every other character skipped.
inline size_t hexPairs(std::string_view text)
{
    size_t digits = 0;
    for (const char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) ++digits;
    return digits / 2;
}

inline std::string lonIdFault(std::string_view input)
{
    const std::string text(input);
    const size_t pairs = hexPairs(input);

    const lon_driver::NeuronId before(std::string("01 02 03 04 05 06"));
    lon_driver::NeuronId id = before;
    const bool taken = id.fromString(text);
    if (taken != (pairs == 6)) return "a text of " + std::to_string(pairs) + " pairs was taken " + (taken ? "" : "not");
    if (!taken && id != before) return "a text not taken changed the id";
    if (taken) {
        const std::string shown = id.toString();
        if (shown.size() != 17) return "Neuron ID text of " + std::to_string(shown.size()) + " characters";
        if (lon_driver::NeuronId(shown) != id) return "Neuron ID text does not read back: " + shown;
    }
    if (lon_driver::NeuronId(text).isValid() && !taken) return "a text not taken gave a valid id";

    const lon_driver::DomainId domain(text);
    const size_t expected = pairs < 6 ? pairs : 6;
    if (domain.getLength() != expected) return "domain length " + std::to_string(domain.getLength());
    const std::string shown = domain.toString();
    if (shown.size() != (expected ? expected * 3 - 1 : 0)) return "domain text '" + shown + "'";
    if (lon_driver::DomainId(shown) != domain) return "domain text does not read back: " + shown;
    for (uint32_t i = domain.getLength(); i < lon_driver::DomainId::MAX_LENGTH; ++i)
        if (domain.getData()[i] != 0) return "a byte beyond the domain's length is set";
    return std::string();
}

} // namespace fuzz
} // namespace kest
