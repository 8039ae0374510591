#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/app/Rest.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {

// One function block of a device: its meta part, its data points by name and
// its REST entries by name, both in insertion order.
class KEST_API DeviceFb : public base::JsonSchema {
public:
    typedef base::TJsonMap<DeviceDp> DpMap;
    typedef base::TJsonMap<app::Rest> RestMap;

    static const std::string str_fbType;

    // The descriptive part of a function block.
    class KEST_API Meta : public base::JsonSchema {
    public:
        typedef base::TJsonMap<bool> StatusMap;
        typedef dp::DriverDpCfgBase::E_DynamicType E_DynamicType;

        Meta();
        KEST_JSON_SCHEMA_COPY(Meta)
        KEST_SCHEMA_MEMBERS(base::JsonSchema)

        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        const std::string& getType() const { return _type; }
        void setType(const std::string& type) { _type = type; }

        const std::string* getDescription() const { return _description.get(); }
        void setDescription(const std::string& text) { _description.set(text); }
        bool hasDescription() const { return _description.has(); }
        void clearDescription() { _description.clear(); }

        const std::string* getLabel() const { return _label.get(); }
        void setLabel(const std::string& text) { _label.set(text); }
        bool hasLabel() const { return _label.has(); }
        void clearLabel() { _label.clear(); }

        const std::string* getEid() const { return _eid.get(); }
        void setEid(const std::string& text) { _eid.set(text); }
        bool hasEid() const { return _eid.has(); }
        void clearEid() { _eid.clear(); }

        tagContent::Tag& getTag() { return _tag; }
        const tagContent::Tag& getTag() const { return _tag; }

        // Null when absent.
        StatusMap* getStatus() { return _status.get(); }
        const StatusMap* getStatus() const { return _status.get(); }
        bool hasStatus() const { return _status.has(); }
        // An empty map is made when absent.
        StatusMap& ensureStatus() { return _status.ensure(); }
        void clearStatus() { _status.clear(); }

        bool getHidden() const { return _hidden.get(); }
        void setHidden(bool value) { _hidden.set(value); }
        bool hasHidden() const { return _hidden.has(); }
        void clearHidden() { _hidden.clear(); }

        int32_t getHandle() const { return _handle; }
        void setHandle(int32_t handle) { _handle = handle; }

        E_DynamicType getDynamicType() const { return _dynamicType.get(); }
        void setDynamicType(E_DynamicType dynamicType) { _dynamicType.set(dynamicType); }
        bool hasDynamicType() const { return _dynamicType.has(); }
        void clearDynamicType() { _dynamicType.clear(); }

        const std::string& getLastUpdate() const { return _lastUpdate; }
        void setLastUpdate(const std::string& text) { _lastUpdate = text; }

    private:
        std::string _type;
        base::Owned<std::string> _description;
        base::Owned<std::string> _label;
        base::Owned<std::string> _eid;
        tagContent::Tag _tag;
        base::Owned<StatusMap> _status;
        base::Opt<bool> _hidden;
        int32_t _handle;
        base::Opt<E_DynamicType> _dynamicType;
        std::string _lastUpdate;
    };

    DeviceFb();
    KEST_JSON_SCHEMA_COPY(DeviceFb)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    // The maps take the other's keys in its order; data points and entries of
    // keys already held are assigned in place.
    DeviceFb& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // A missing "meta" keeps the meta part; a missing "dp" or "rest" empties it.
    // Data points are always rebuilt.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    Meta& getMeta() { return _meta; }
    const Meta& getMeta() const { return _meta; }
    DpMap& getDp() { return _dp; }
    const DpMap& getDp() const { return _dp; }
    RestMap& getRest() { return _rest; }
    const RestMap& getRest() const { return _rest; }

private:
    Meta _meta;
    DpMap _dp;
    RestMap _rest;
};

} // namespace fragment
} // namespace schema
} // namespace kest
