#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/schema/Object.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// A computer of the installation, local or external: host name, domain,
// network-interface references and address, all in the meta part.
class KEST_API Host : public Object {
public:
    class KEST_API Meta : public Object::Meta {
    public:
        enum HostType : int32_t {
            HT_External = 0,
            HT_Local = 1,
        };
        typedef base::TJsonMap<std::string> Niface;

        static const std::string str_hostType;
        static const std::string str_hostName;
        static const std::string str_domain;
        static const std::string str_niface;
        static const std::string str_external;
        static const std::string str_local;

        // Any other text is external.
        static HostType toHostType(const std::string& text);
        // The empty text for a value outside the enumeration.
        static const std::string& toString(HostType hostType);

        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        HostType getHostType() const { return _hostType; }
        void setHostType(HostType hostType) { _hostType = hostType; }

        const std::string* getHostName() const { return _hostName.get(); }
        bool hasHostName() const { return _hostName.has(); }
        void setHostName(const std::string& text) { _hostName.set(text); }
        void clearHostName() { _hostName.clear(); }

        const std::string* getDomain() const { return _domain.get(); }
        bool hasDomain() const { return _domain.has(); }
        void setDomain(const std::string& text) { _domain.set(text); }
        void clearDomain() { _domain.clear(); }

        Niface* getNiface() { return _niface.get(); }
        const Niface* getNiface() const { return _niface.get(); }
        bool hasNiface() const { return _niface.has(); }
        // Creates an empty map when there is none; an existing one stays.
        void addNiface() { _niface.ensure(); }
        // Takes ownership; the previous map is deleted.
        void setNiface(Niface* niface) { _niface.reset(niface); }
        void clearNiface() { _niface.clear(); }

        const std::string* getAddress() const { return _address.get(); }
        bool hasAddress() const { return _address.has(); }
        void setAddress(const std::string& text) { _address.set(text); }
        void clearAddress() { _address.clear(); }

        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Members not given keep their state; fails only through the base
        // meta or a null member of "niface".
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    private:
        HostType _hostType;
        base::Owned<std::string> _hostName;
        base::Owned<std::string> _domain;
        base::Owned<Niface> _niface;
        base::Owned<std::string> _address;
    };

    Host();
    // Compares as any Object: the other's class is not checked.
    KEST_SCHEMA_PLAIN_DOCUMENT(Host)
};

} // namespace schema
} // namespace kest
