#pragma once

#include "OXA_driver/DomainId.h"
#include "OXA_driver/OwnedHandle.h"
#include "kest/driver/Network.h"

#include <cstdint>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace lon_driver {

class LonDriver;

// A LON network document: its domain, handle and the network-management settings it
// hands to the driver, and the NSS service commands.
class DriverNetwork : public driver::Network {
public:
    static const std::string str_import;           // "import"
    static const std::string str_getSubsystems;    // "getSubsystems"
    static const std::string str_getResourceFiles; // "getResourceFiles"

    DriverNetwork();
    ~DriverNetwork() override;

    LonDriver* getLonDriver() const;

    // --- address ---
    // The meta "address" becomes a JSON object with a "domain" object holding entry "0".
    void ensureAddress();
    // "address"/"domain"/<index>; null without. Marks the network changed.
    json::Value* getDomainEntry(int32_t index);
    // The entry's "domainId" as hexadecimal (at most six bytes); the zero-length id without.
    DomainId getDomainId(int32_t index);
    // The domain of entry 0.
    DomainId getDomain() { return getDomainId(0); }

    // --- handle ---
    int32_t getHandle() const;
    void setHandle(int32_t handle);
    void validateHandle();

    // --- life cycle ---
    void afterCreate() override;
    void afterUpdate() override;
    void inheritProperties(const schema::Object& previous) override;
    void onServiceCommand(driver::Command& command) override;
    void stripCfgForCompare(schema::Object& copy) override;
    void onCreate() override;
    void onUpdate() override;
    void onDelete() override;

private:
    // Domain, management service and mode go to the driver.
    void applyDriverSettings();

    OwnedHandle _handle;
};

} // namespace lon_driver
} // namespace kest
