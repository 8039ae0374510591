/*
 * Maps the JSON document of one network interface to nested C++ classes. Two unrelated classes are
 * called Inet: the one directly in Niface carries the address texts, the one inside Meta carries
 * the method and the optional static settings. Each class names its keys and members in one
 * members() list in Niface.cpp, and assigning, comparing, reading and writing go by that list, so
 * a new JSON member needs an entry there. The constructor installs a Niface::Meta in the inherited
 * Object, and the typed getMeta depends on it.
 */
#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/schema/Object.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// One IP network interface of a host. The meta part says which interface it
// belongs to and how it gets its address; the document's own "inet" holds the
// address values. Once the document holds an "inet", reading JSON into it
// keeps that one: the first data win.
class KEST_API Niface : public Object {
public:
    // This key occurs at two levels with a different class behind each: in
    // {"meta":{"inet":{"method":"dhcp"}},"inet":{"gateway":"g"}} the first is a Meta::Inet, the
    // second a Niface::Inet. Changing the text changes both.
    static const std::string str_inet;
    static const std::string str_netmask;
    static const std::string str_broadcast;
    static const std::string str_gateway;

    // The address values of the interface; every text optional.
    class KEST_API Inet : public base::JsonSchema {
    public:
        Inet();
        KEST_JSON_SCHEMA_COPY(Inet)
        KEST_SCHEMA_MEMBERS(base::JsonSchema)

        const std::string* getAddress() const { return _address.get(); }
        bool hasAddress() const { return _address.has(); }
        void setAddress(const std::string& text) { _address.set(text); }
        void clearAddress() { _address.clear(); }

        const std::string* getNetmask() const { return _netmask.get(); }
        bool hasNetmask() const { return _netmask.has(); }
        void setNetmask(const std::string& text) { _netmask.set(text); }
        void clearNetmask() { _netmask.clear(); }

        const std::string* getBroadcast() const { return _broadcast.get(); }
        bool hasBroadcast() const { return _broadcast.has(); }
        void setBroadcast(const std::string& text) { _broadcast.set(text); }
        void clearBroadcast() { _broadcast.clear(); }

        const std::string* getGateway() const { return _gateway.get(); }
        bool hasGateway() const { return _gateway.has(); }
        void setGateway(const std::string& text) { _gateway.set(text); }
        void clearGateway() { _gateway.clear(); }

        const std::string* getHwaddr() const { return _hwaddr.get(); }
        bool hasHwaddr() const { return _hwaddr.has(); }
        void setHwaddr(const std::string& text) { _hwaddr.set(text); }
        void clearHwaddr() { _hwaddr.clear(); }

        // The member list of this class has no CopyIfPresent, so a text the other lacks is not
        // kept here, unlike the document's own assign, which keeps its "inet" in that case.
        Inet& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Members not given keep their state; never fails.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    private:
        base::Owned<std::string> _address;
        base::Owned<std::string> _netmask;
        base::Owned<std::string> _broadcast;
        base::Owned<std::string> _gateway;
        base::Owned<std::string> _hwaddr;
    };

    class KEST_API Meta : public Object::Meta {
    public:
        // How the interface gets its address.
        class KEST_API Inet : public base::JsonSchema {
        public:
            // The two conversions do not mirror each other outside the enumeration: toString of
            // the value 2 gives the empty text, and toMethod turns that into M_Static because it
            // is not "dhcp".
            enum E_Method : int32_t {
                M_Static = 0,
                M_Dhcp = 1,
            };

            // The static settings; "address" is always there.
            class KEST_API Static : public base::JsonSchema {
            public:
                Static();
                KEST_JSON_SCHEMA_COPY(Static)
                KEST_SCHEMA_MEMBERS(base::JsonSchema)

                const std::string& getAddress() const { return _address; }
                void setAddress(const std::string& text) { _address = text; }

                const std::string* getNetmask() const { return _netmask.get(); }
                bool hasNetmask() const { return _netmask.has(); }
                void setNetmask(const std::string& text) { _netmask.set(text); }
                void clearNetmask() { _netmask.clear(); }

                const std::string* getBroadcast() const { return _broadcast.get(); }
                bool hasBroadcast() const { return _broadcast.has(); }
                void setBroadcast(const std::string& text) { _broadcast.set(text); }
                void clearBroadcast() { _broadcast.clear(); }

                const std::string* getGateway() const { return _gateway.get(); }
                bool hasGateway() const { return _gateway.has(); }
                void setGateway(const std::string& text) { _gateway.set(text); }
                void clearGateway() { _gateway.clear(); }

                Static& assign(const base::JsonSchema& other) override;
                bool equals(const base::JsonSchema& other) const override;
                void toJson(json::Value& target) const override;
                // Members not given keep their state; never fails.
                bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

            private:
                // A plain std::string rather than an Owned one, so there is no absent state and no
                // has or clear: it starts empty, and a read without "address" leaves it as it was.
                std::string _address;
                base::Owned<std::string> _netmask;
                base::Owned<std::string> _broadcast;
                base::Owned<std::string> _gateway;
            };

            static const std::string str_method;
            // Serves twice: as the text of M_Static and as the key of the settings object, as in
            // {"method":"static","static":{"address":"a"}}. Changing it changes both.
            static const std::string str_static;
            // toMethod compares with this text exactly, so "DHCP" in capitals gives M_Static.
            static const std::string str_dhcp;

            // "dhcp" gives dhcp, any other text static.
            static E_Method toMethod(const std::string& text);
            // The empty text for a value outside the enumeration.
            static const std::string& toString(E_Method method);

            Inet();
            KEST_JSON_SCHEMA_COPY(Inet)
            KEST_SCHEMA_MEMBERS(base::JsonSchema)

            E_Method getMethod() const { return _method.get(); }
            // M_Static is 0, an ordinary value, so the result of getMethod alone cannot show that
            // no method is set; ask here first.
            bool hasMethod() const { return _method.has(); }
            // Leaves the static settings alone: after a change to M_Dhcp, hasStatic answers as
            // before until clearStatic or setStatic is called.
            void setMethod(E_Method method) { _method.set(method); }
            void clearMethod() { _method.clear(); }

            const std::string* getHwaddr() const { return _hwaddr.get(); }
            bool hasHwaddr() const { return _hwaddr.has(); }
            void setHwaddr(const std::string& text) { _hwaddr.set(text); }
            void clearHwaddr() { _hwaddr.clear(); }

            Static* getStatic() { return _static.get(); }
            const Static* getStatic() const { return _static.get(); }
            bool hasStatic() const { return _static.has(); }
            // Takes ownership; the previous settings are deleted.
            void setStatic(Static* settings) { _static.reset(settings); }
            void clearStatic() { _static.clear(); }

            Inet& assign(const base::JsonSchema& other) override;
            bool equals(const base::JsonSchema& other) const override;
            void toJson(json::Value& target) const override;
            // Never fails.
            bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        private:
            // Method and settings react differently to a wrong JSON kind: {"method":1,"static":1}
            // clears the method but leaves the settings held so far.
            base::Opt<E_Method> _method;
            base::Owned<std::string> _hwaddr;
            base::Owned<Static> _static;
        };

        static const std::string str_iface;

        Meta();
        // The clear defined here must build this class's own Meta. The inherited one assigns a
        // default Object::Meta, which has no "iface" or "inet" to reset from.
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        const std::string* getIface() const { return _iface.get(); }
        bool hasIface() const { return _iface.has(); }
        void setIface(const std::string& text) { _iface.set(text); }
        void clearIface() { _iface.clear(); }

        Inet* getInet() { return _inet.get(); }
        const Inet* getInet() const { return _inet.get(); }
        bool hasInet() const { return _inet.has(); }
        // Takes ownership; the previous one is deleted.
        void setInet(Inet* inet) { _inet.reset(inet); }
        void clearInet() { _inet.clear(); }

        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        // Fails only through the base meta.
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    private:
        base::Owned<std::string> _iface;
        base::Owned<Inet> _inet;
    };

    // Passes a Niface::Meta to Object, which owns it from then on. Object's default constructor
    // would create an Object::Meta instead, and the unchecked static_cast in both getMeta would
    // then be wrong. Later reads and assigns work on this meta in place, so its class stays the
    // same.
    Niface();
    KEST_SCHEMA_DOCUMENT(Niface)
    KEST_SCHEMA_MEMBERS(Object)

    Inet* getInet() { return _inet.get(); }
    const Inet* getInet() const { return _inet.get(); }
    bool hasInet() const { return _inet.has(); }
    // Takes ownership; the previous one is deleted.
    void setInet(Inet* inet) { _inet.reset(inet); }
    // Call this before reading when new address values are to replace the held ones; otherwise the
    // read skips them.
    void clearInet() { _inet.clear(); }

    // Takes the other's "inet" only when it has one.
    Niface& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    // Without an "inet" the document writes "inet":null.
    void toJson(json::Value& target) const override;
    // Only "inet" is read once; the meta is read every time. After {"inet":{"gateway":"a"}}, a
    // second document with another label and {"gateway":"b"} updates the label, but the gateway
    // stays "a".
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

private:
    base::Owned<Inet> _inet;
};

} // namespace schema
} // namespace kest
