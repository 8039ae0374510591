#pragma once

#include "platform/lonstack/values/LtUniqueId.h"

#include <cstdint>
#include <string>

namespace kest {
namespace lon_driver {

// The 48-bit Neuron ID of a LON device: six bytes in the stack's order, byte 0 first, which
// is also the order of the text form and of the ordering. All zero means none is set.
class NeuronId {
public:
    static constexpr unsigned LENGTH = 6;

    NeuronId();
    explicit NeuronId(const lonstack::LtUniqueId& id);
    // A text that is not taken gives the all-zero id.
    explicit NeuronId(const std::string& text);

    void clear();
    // Hexadecimal digit pairs in any case, every other character skipped; exactly six bytes
    // are taken, anything else leaves the value unchanged and answers false.
    bool fromString(const std::string& text);
    // "05 00 1A 2B 3C 4D"
    std::string toString() const;
    bool isValid() const;
    // Adds one to byte 5 - position, carrying towards byte 0; the carry out of byte 0 is
    // dropped. A position of 6 or more changes nothing.
    void increment(unsigned position);

    const uint8_t* getData() const { return _data; }
    lonstack::LtUniqueId toLtUniqueId() const { return lonstack::LtUniqueId(_data); }

    bool operator==(const NeuronId& other) const;
    bool operator!=(const NeuronId& other) const { return !(*this == other); }
    bool operator<(const NeuronId& other) const;

private:
    uint8_t _data[LENGTH];
};

} // namespace lon_driver
} // namespace kest
