/*
 * Holds a Neuron ID as six raw bytes and converts it to and from text. Parsing fills a temporary
 * buffer first, so a text of the wrong length never leaves a half-written value, and the
 * comparisons work on the bytes from byte 0 on.
 */
#include "OXA_driver/NeuronId.h"

#include "kest/base/Buffer.h"
#include "kest/util/BinaryUtils.h"

#include <cstring>

namespace kest {
namespace lon_driver {

NeuronId::NeuronId() { clear(); }

NeuronId::NeuronId(const lonstack::LtUniqueId& id) { id.getData(_data); }

NeuronId::NeuronId(const std::string& text)
{
    clear();
    fromString(text);
}

void NeuronId::clear() { std::memset(_data, 0, sizeof _data); }

bool NeuronId::fromString(const std::string& text)
{
    if (text.empty()) return false;
    base::Buffer bytes;
    if (util::BinaryUtils::stringToBuffer(bytes, text, 0) != LENGTH || bytes.getSize() != LENGTH) return false;
    std::memcpy(_data, bytes.getData(), LENGTH);
    return true;
}

std::string NeuronId::toString() const
{
    std::string text;
    util::BinaryUtils::bufferToString(text, _data, LENGTH, " ");
    return text;
}

bool NeuronId::isValid() const
{
    for (uint8_t b : _data)
        if (b != 0) return true;
    return false;
}

void NeuronId::increment(unsigned position)
{
    if (position >= LENGTH) return;
    // A byte that wraps from FF to 00 carries into the one before it: with position 0, 05 00 00 00
    // 01 FF becomes 05 00 00 00 02 00.
    for (unsigned i = LENGTH - 1 - position;; --i) {
        if (++_data[i] != 0 || i == 0) return;
    }
}

bool NeuronId::operator==(const NeuronId& other) const { return std::memcmp(_data, other._data, LENGTH) == 0; }

bool NeuronId::operator<(const NeuronId& other) const { return std::memcmp(_data, other._data, LENGTH) < 0; }

} // namespace lon_driver
} // namespace kest
