#pragma once

#include "platform/lonstack/values/LtNetworkVariableConfiguration.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lonstack {

// One network variable of an application with its value (one per array
// element) and the configuration entry the stack keeps for it. The value and
// the entry are guarded, because the stack reads them on its own threads;
// a pointer from getNvData is only safe on the application's threads.
//
// Ownership: once registered (registerNetworkVariable) or created through
// the definition (NodeDef::createNvs), the variable belongs to the stack,
// which serves this very record. Never delete one: a dynamic variable is
// freed by the stack after its nvDeleted callback has returned, the others
// when the node goes.
class LtNetworkVariable {
public:
    static constexpr int MAX_LENGTH = LT_MAX_APDU_DATA;
    static constexpr uint32_t CHANGEABLE_LENGTH = 0x200000;

    LtNetworkVariable(int reserved, int length, int standardTypeIndex, int arraySize, bool output, uint32_t flags,
                      const char* name, const char* selfDoc, int second, int third);
    virtual ~LtNetworkVariable() = default;
    LtNetworkVariable(const LtNetworkVariable&) = delete;
    LtNetworkVariable& operator=(const LtNetworkVariable&) = delete;

    int getIndex() const { return _index; }
    void setIndex(int index) { _index = index; }
    int getStandardTypeIndex() const { return _standardTypeIndex.load(); }
    void setStandardTypeIndex(int type) { _standardTypeIndex.store(type); }
    int getArraySize() const { return _arraySize; }
    bool getIsOutput() const { return _output; }
    uint32_t getFlags() const { return _flags; }
    bool isChangeableLength() const { return (_flags & CHANGEABLE_LENGTH) != 0; }
    const std::string& getName() const { return _name; }
    const std::string& getSelfDoc() const { return _selfDoc; }

    // Bound: its entry has a bound selector and an address-table entry.
    bool isBound(int arrayIndex = 0, int reserved = 0) const;
    LtNetworkVariableConfiguration getConfig() const;
    void setConfig(const LtNetworkVariableConfiguration& config);

    // False for a length above the maximum or an element out of range.
    bool setNvData(const byte* data, int length, int arrayIndex = 0);
    const byte* getNvData(int arrayIndex = 0) const;
    // Copies the current value of an element; its length, or -1 when the
    // element does not exist or does not fit.
    int copyNvData(byte* out, int capacity, int arrayIndex = 0) const;
    int getCurLength() const;
    // Only a changeable-length variable takes a new current length.
    bool setCurLength(int length);
    // The length the node serves: the current one.
    int getLength() const { return getCurLength(); }
    bool setLength(int length) { return setCurLength(length); }
    int getDefinedLength() const { return _definedLength; }
    int getMaxLength() const { return MAX_LENGTH; }

private:
    mutable std::mutex _mutex;
    int _index;
    int _definedLength;
    int _curLength;
    std::atomic<int> _standardTypeIndex;
    int _arraySize;
    bool _output;
    uint32_t _flags;
    std::string _name;
    std::string _selfDoc;
    [[maybe_unused]] int _second;
    [[maybe_unused]] int _third;
    LtNetworkVariableConfiguration _config;
    std::vector<std::array<byte, MAX_LENGTH>> _values;
};

} // namespace lonstack
