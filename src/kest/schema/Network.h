#pragma once

#include "kest/schema/Object.h"
#include "kest/schema/fragment/DeviceAddress.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// One field-bus network: its settings live in the meta part.
class KEST_API Network : public Object {
public:
    // Network-management settings, address and authentication key. Its users
    // read and write the fields directly.
    class KEST_API Meta : public Object::Meta {
    public:
        enum E_NetworkManagementService : int32_t {
            NMS_Standalone = 1,
            NMS_Managed = 2,
        };
        enum E_NetworkManagementMode : int32_t {
            NMM_Onnet = 1,
            NMM_Offnet = 2,
            NMM_Maintenance = 3,
        };

        static const std::string str_networkManagementService;
        static const std::string str_networkManagementMode;
        static const std::string str_authenticationKey;
        static const std::string str_useAuthenticationKey;
        static const std::string str_standalone;
        static const std::string str_managed;
        static const std::string str_onnet;
        static const std::string str_offnet;
        static const std::string str_maintenance;

        // Exact texts; any other text gives 1 (standalone, onnet).
        static E_NetworkManagementService toNetworkManagementService(const std::string& text);
        static E_NetworkManagementMode toNetworkManagementMode(const std::string& text);
        // The empty text for a value outside the enumeration.
        static const std::string& toString(E_NetworkManagementService value);
        static const std::string& toString(E_NetworkManagementMode value);

        Meta();
        KEST_SCHEMA_META
        KEST_SCHEMA_MEMBERS(Object::Meta)

        // A meta without address or authentication key leaves this one's in
        // place (so clear keeps both).
        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        // The key is written in clear text: log the result only through
        // base::LogText or util::JsonUtils::toLogString.
        void toJson(json::Value& target) const override;
        // Fails only on "address".
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

        int32_t _handle;
        base::Owned<std::string> _driver;
        E_NetworkManagementService _networkManagementService;
        E_NetworkManagementMode _networkManagementMode;
        base::Owned<fragment::DeviceAddress> _address;
        base::Owned<std::string> _authenticationKey;
        base::Opt<bool> _useAuthenticationKey;
    };

    Network();
    KEST_SCHEMA_PLAIN_DOCUMENT(Network)
    // Also requires the other to be a network document.
    bool equals(const base::JsonSchema& other) const override { return equalsSameClass<Network>(other); }
};

} // namespace schema
} // namespace kest
