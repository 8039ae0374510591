#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/Forward.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {

// The members every data-point configuration has: what the value is, its
// tags and where it is forwarded to.
class KEST_API Cfg : public base::JsonSchema {
public:
    // Source path inside the data point (such as "/dat/value") to its targets.
    typedef base::TJsonMap<Forward> ForwardMap;

    Cfg();
    KEST_JSON_SCHEMA_COPY(Cfg)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Cfg& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    const std::string& getType() const { return _type; }
    void setType(const std::string& type) { _type = type; }
    bool hasType() const { return true; }
    void clearType() { _type.clear(); }

    const std::string* getValueType() const { return _valueType.get(); }
    void setValueType(const std::string& text) { _valueType.set(text); }
    bool hasValueType() const { return _valueType.has(); }
    void clearValueType() { _valueType.clear(); }

    const std::string* getLabel() const { return _label.get(); }
    void setLabel(const std::string& text) { _label.set(text); }
    bool hasLabel() const { return _label.has(); }
    void clearLabel() { _label.clear(); }

    const std::string* getEid() const { return _eid.get(); }
    void setEid(const std::string& text) { _eid.set(text); }
    bool hasEid() const { return _eid.has(); }
    void clearEid() { _eid.clear(); }

    const std::string* getDescription() const { return _description.get(); }
    void setDescription(const std::string& text) { _description.set(text); }
    bool hasDescription() const { return _description.has(); }
    void clearDescription() { _description.clear(); }

    tagContent::Tag& getTag() { return _tag; }
    const tagContent::Tag& getTag() const { return _tag; }

    bool getHidden() const { return _hidden.get(); }
    void setHidden(bool value) { _hidden.set(value); }
    bool hasHidden() const { return _hidden.has(); }
    void clearHidden() { _hidden.clear(); }

    ForwardMap& getForward() { return _forward; }
    const ForwardMap& getForward() const { return _forward; }

    const std::string* getUnit() const { return _unit.get(); }
    void setUnit(const std::string& text) { _unit.set(text); }
    bool hasUnit() const { return _unit.has(); }
    void clearUnit() { _unit.clear(); }

    const json::Value* getDefault() const { return _default.get(); }
    void setDefault(const json::Value& value) { _default.set(value); }
    bool hasDefault() const { return _default.has(); }
    void clearDefault() { _default.clear(); }

    bool getIsArray() const { return _isArray.get(); }
    void setIsArray(bool value) { _isArray.set(value); }
    bool hasIsArray() const { return _isArray.has(); }
    void clearIsArray() { _isArray.clear(); }

    const std::string& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(const std::string& text) { _lastUpdate = text; }

private:
    std::string _type;
    base::Owned<std::string> _valueType;
    base::Owned<std::string> _label;
    base::Owned<std::string> _eid;
    base::Owned<std::string> _description;
    tagContent::Tag _tag;
    ForwardMap _forward;
    base::Owned<std::string> _unit;
    base::Owned<json::Value> _default;
    std::string _lastUpdate;
    // The flags side by side, where the derived configurations' members follow on.
    base::Opt<bool> _hidden;
    base::Opt<bool> _isArray;
};

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
