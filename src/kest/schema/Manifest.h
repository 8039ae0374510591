#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"

#include <string>

namespace kest {
namespace schema {

// The manifest of a device or interface: one optional set of data. A plain
// schema object without a meta part. Once it holds data, reading JSON into it
// changes nothing: the first data win.
class KEST_API Manifest : public base::JsonSchema {
public:
    static const std::string str_manifest;

    class KEST_API ManifestData : public base::JsonSchema {
    public:
        // name -> (name -> text)
        typedef base::TJsonMap<base::TJsonMap<std::string>> UniqueId;

        static const std::string str_modelnumber;
        static const std::string str_revision;

        ManifestData();
        KEST_JSON_SCHEMA_COPY(ManifestData)
        KEST_SCHEMA_MEMBERS(base::JsonSchema)

        const std::string* getModelnumber() const { return _modelnumber.get(); }
        bool hasModelnumber() const { return _modelnumber.has(); }
        void setModelnumber(const std::string& text) { _modelnumber.set(text); }
        void clearModelnumber() { _modelnumber.clear(); }

        const std::string* getRevision() const { return _revision.get(); }
        bool hasRevision() const { return _revision.has(); }
        void setRevision(const std::string& text) { _revision.set(text); }
        void clearRevision() { _revision.clear(); }

        const std::string* getSerial() const { return _serial.get(); }
        bool hasSerial() const { return _serial.has(); }
        void setSerial(const std::string& text) { _serial.set(text); }
        void clearSerial() { _serial.clear(); }

        const std::string* getHwaddr() const { return _hwaddr.get(); }
        bool hasHwaddr() const { return _hwaddr.has(); }
        void setHwaddr(const std::string& text) { _hwaddr.set(text); }
        void clearHwaddr() { _hwaddr.clear(); }

        UniqueId& getUniqueId() { return _uniqueId; }
        const UniqueId& getUniqueId() const { return _uniqueId; }

        ManifestData& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Fails (without a fault text) only on a null inner "uniqueId" member.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    private:
        base::Owned<std::string> _modelnumber;
        base::Owned<std::string> _revision;
        base::Owned<std::string> _serial;
        base::Owned<std::string> _hwaddr;
        UniqueId _uniqueId;
    };

    Manifest();
    KEST_JSON_SCHEMA_COPY(Manifest)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    ManifestData* getManifestData() { return _data.get(); }
    const ManifestData* getManifestData() const { return _data.get(); }
    bool hasManifestData() const { return _data.has(); }
    // Takes ownership; the previous data are deleted.
    void setManifestData(ManifestData* data) { _data.reset(data); }
    // Creates default data when there are none; existing data stay.
    void addManifestData() { _data.ensure(); }
    void clearManifestData() { _data.clear(); }

    // Takes the other's data when it has some; otherwise keeps its own.
    Manifest& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    // Without data: {"manifest":null}.
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

private:
    base::Owned<ManifestData> _data;
};

} // namespace schema
} // namespace kest
