/*
 * Holds a data point's configuration in two layers: type, value type and label sit directly in the
 * object, the remaining fields in a group named _rare. Reading accessors go through get(), while
 * setters and the non-const getTag and getForward go through changeable(). Optional fields pair
 * their getter with a has and a clear method, so absence can be told from a value.
 */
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
    // The type is a plain string without an absent state, so after clearType it is empty yet still
    // counts as present.
    bool hasType() const { return true; }
    void clearType() { _type.clear(); }

    // Null stands for absent, so check the pointer before using it; the string still belongs to
    // this object.
    const std::string* getValueType() const { return _valueType.get(); }
    void setValueType(const std::string& text) { _valueType.set(text); }
    bool hasValueType() const { return _valueType.has(); }
    void clearValueType() { _valueType.clear(); }

    const std::string* getLabel() const { return _label.get(); }
    void setLabel(const std::string& text) { _label.set(text); }
    bool hasLabel() const { return _label.has(); }
    void clearLabel() { _label.clear(); }

    const std::string* getEid() const { return _rare.get().eid.get(); }
    void setEid(const std::string& text) { _rare.changeable().eid.set(text); }
    bool hasEid() const { return _rare.get().eid.has(); }
    // Names the field to the group by member pointer instead of asking for changeable(), the call
    // used for writing values.
    void clearEid() { _rare.clear(&Rare::eid); }

    const std::string* getDescription() const { return _rare.get().description.get(); }
    void setDescription(const std::string& text) { _rare.changeable().description.set(text); }
    bool hasDescription() const { return _rare.get().description.has(); }
    void clearDescription() { _rare.clear(&Rare::description); }

    // On a non-const object even a mere look takes the changeable path; read through a const
    // reference to get the other overload.
    tagContent::Tag& getTag() { return _rare.changeable().tag; }
    const tagContent::Tag& getTag() const { return _rare.get().tag; }

    // The plain bool cannot tell an explicit false from an absent member; ask hasHidden for that.
    bool getHidden() const { return _rare.get().hidden.get(); }
    void setHidden(bool value) { _rare.changeable().hidden.set(value); }
    bool hasHidden() const { return _rare.get().hidden.has(); }
    void clearHidden() { _rare.clear(&Rare::hidden); }

    ForwardMap& getForward() { return _rare.changeable().forward; }
    const ForwardMap& getForward() const { return _rare.get().forward; }

    const std::string* getUnit() const { return _rare.get().unit.get(); }
    void setUnit(const std::string& text) { _rare.changeable().unit.set(text); }
    bool hasUnit() const { return _rare.get().unit.has(); }
    void clearUnit() { _rare.clear(&Rare::unit); }

    // A null pointer means no default, whereas a pointer to a JSON null means the default is null.
    const json::Value* getDefault() const { return _rare.get().dflt.get(); }
    void setDefault(const json::Value& value) { _rare.changeable().dflt.set(value); }
    bool hasDefault() const { return _rare.get().dflt.has(); }
    void clearDefault() { _rare.clear(&Rare::dflt); }

    bool getIsArray() const { return _rare.get().isArray.get(); }
    void setIsArray(bool value) { _rare.changeable().isArray.set(value); }
    bool hasIsArray() const { return _rare.get().isArray.has(); }
    void clearIsArray() { _rare.clear(&Rare::isArray); }

    const std::string& getLastUpdate() const { return _rare.get().lastUpdate; }
    void setLastUpdate(const std::string& text)
    {
        // An empty text for a group not yet made has nothing to store, so the call does nothing.
        // Once the group is made, the empty text must go through, or an earlier update text would
        // remain.
        if (_rare.made() || !text.empty()) _rare.changeable().lastUpdate = text;
    }

private:
    // What most data points leave absent or empty.
    struct Rare {
        base::Owned<std::string> eid;
        base::Owned<std::string> description;
        // Tags and forwards are held by value and have no has method, so callers see an empty tree
        // or map, not a null.
        tagContent::Tag tag;
        ForwardMap forward;
        base::Owned<std::string> unit;
        base::Owned<json::Value> dflt;
        base::Opt<bool> hidden;
        base::Opt<bool> isArray;
        // Empty doubles as not set here, which is why setLastUpdate can skip an empty text.
        std::string lastUpdate;
    };

    std::string _type;
    base::Owned<std::string> _valueType;
    base::Owned<std::string> _label;
    // Const getters call get() without asking made() first, so get() has to give a readable Rare
    // even before anything was stored.
    base::Group<Rare> _rare;
};

} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
