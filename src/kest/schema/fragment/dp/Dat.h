#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

// The value part of a data point: the value with its status flags and time
// stamps. Every bus value passes through one, so reads assign into the
// members already held instead of rebuilding them.
class KEST_API Dat : public base::JsonSchema {
public:
    typedef base::TJsonMap<bool> StatusMap;

    static const std::string str_rawStatus;
    static const std::string str_logtime;

    Dat();
    KEST_JSON_SCHEMA_COPY(Dat)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Dat& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Fails only when a status flag is null. After a read the value is always
    // present (null when the member was missing).
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    StatusMap& getStatus() { return _rare.changeable().status; }
    const StatusMap& getStatus() const { return _rare.get().status; }
    bool hasStatus() const { return !_rare.get().status.empty(); }

    int32_t getRawStatus() const { return _rare.get().rawStatus.get(); }
    void setRawStatus(int32_t rawStatus) { _rare.changeable().rawStatus.set(rawStatus); }
    bool hasRawStatus() const { return _rare.get().rawStatus.has(); }
    void clearRawStatus() { _rare.clear(&Rare::rawStatus); }

    const std::string* getValueType() const { return _rare.get().valueType.get(); }
    void setValueType(const std::string& text) { _rare.changeable().valueType.set(text); }
    bool hasValueType() const { return _rare.get().valueType.has(); }
    void clearValueType() { _rare.clear(&Rare::valueType); }

    const std::string& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(const std::string& text) { _lastUpdate = text; }
    bool hasLastUpdate() const { return !_lastUpdate.empty(); }

    const std::string* getLogtime() const { return _rare.get().logtime.get(); }
    void setLogtime(const std::string& text) { _rare.changeable().logtime.set(text); }
    bool hasLogtime() const { return _rare.get().logtime.has(); }
    void clearLogtime() { _rare.clear(&Rare::logtime); }

    json::Value* getValue() { return _value.get(); }
    const json::Value* getValue() const { return _value.get(); }
    // Stores a copy.
    void setValue(const json::Value& value) { _value.set(value); }
    // Takes ownership; the previous value is deleted.
    void setValue(json::Value* value) { _value.reset(value); }
    bool hasValue() const { return _value.has(); }
    void clearValue() { _value.clear(); }

private:
    // What most values come without.
    struct Rare {
        StatusMap status;
        base::Owned<std::string> valueType;
        base::Owned<std::string> logtime;
        base::Opt<int32_t> rawStatus;
    };

    std::string _lastUpdate;
    base::Owned<json::Value> _value;
    base::Group<Rare> _rare;
};

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
