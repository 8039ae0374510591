/*
 * Stores a network variable's description, its configuration and one value buffer per array
 * element. A mutex guards the configuration, the current length and the buffers, and configuration
 * and data are copied while it is held.
 */
#include "platform/lonstack/values/LtNetworkVariable.h"

#include <cstring>

namespace lonstack {

// The first argument is ignored. Lengths are clamped to 0..MAX_LENGTH and a negative array size
// becomes 0. A size of 0 still gets one buffer, so element 0 exists for a plain variable too.
// _definedLength and _arraySize must be declared before the members computed from them, as members
// initialise in declaration order.
LtNetworkVariable::LtNetworkVariable(int, int length, int standardTypeIndex, int arraySize, bool output,
                                     uint32_t flags, const char* name, const char* selfDoc, int second, int third)
    : _index(-1), _definedLength(length < 0 ? 0 : (length > MAX_LENGTH ? MAX_LENGTH : length)),
      _curLength(_definedLength), _standardTypeIndex(standardTypeIndex), _arraySize(arraySize < 0 ? 0 : arraySize),
      _output(output), _flags(flags), _name(name != nullptr ? name : ""), _selfDoc(selfDoc != nullptr ? selfDoc : ""),
      _second(second), _third(third), _values(static_cast<size_t>(_arraySize > 0 ? _arraySize : 1))
{
    _config.init(LtNetworkVariableConfigurationBase::NV_KIND);
    _config.setOutput(output);
    for (auto& value : _values) value.fill(0);
}

bool LtNetworkVariable::isBound(int, int) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _config.isBound() && _config.getAddressTableIndex() != LtNetworkVariableConfigurationBase::NONE;
}

LtNetworkVariableConfiguration LtNetworkVariable::getConfig() const
{
    // The caller gets a copy, so changes to it take effect only through setConfig.
    std::lock_guard<std::mutex> lock(_mutex);
    return _config;
}

void LtNetworkVariable::setConfig(const LtNetworkVariableConfiguration& config)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _config = config;
}

int LtNetworkVariable::getCurLength() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _curLength;
}

int LtNetworkVariable::copyNvData(byte* out, int capacity, int arrayIndex) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The buffer must hold the whole current length; nothing is cut short. With a current length
    // of 4, a capacity of 3 returns -1.
    if (arrayIndex < 0 || arrayIndex >= static_cast<int>(_values.size()) || out == nullptr || capacity < _curLength)
        return -1;
    if (_curLength > 0) std::memcpy(out, _values[static_cast<size_t>(arrayIndex)].data(), static_cast<size_t>(_curLength));
    return _curLength;
}

bool LtNetworkVariable::setNvData(const byte* data, int length, int arrayIndex)
{
    if (length < 0 || length > MAX_LENGTH || arrayIndex < 0 || arrayIndex >= static_cast<int>(_values.size()) ||
        (data == nullptr && length > 0))
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    // Only the given bytes are replaced, and the current length stays as it was. Writing 2 bytes
    // to a 4-byte value keeps its last 2.
    if (length > 0) std::memcpy(_values[static_cast<size_t>(arrayIndex)].data(), data, static_cast<size_t>(length));
    return true;
}

const byte* LtNetworkVariable::getNvData(int arrayIndex) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (arrayIndex < 0 || arrayIndex >= static_cast<int>(_values.size())) return nullptr;
    return _values[static_cast<size_t>(arrayIndex)].data();
}

bool LtNetworkVariable::setCurLength(int length)
{
    if (!isChangeableLength() || length < 0 || length > MAX_LENGTH) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    _curLength = length;
    return true;
}

} // namespace lonstack
