/*
 * Keeps a network's configuration in step with the LON driver. On creation and update the address
 * is completed first, then the handle is checked, and then the domain and management settings are
 * passed to the driver, which reads them from that address. The handle is held against the
 * driver's network handle range and released on deletion. Service commands are matched by name,
 * run through the driver and answered through the owning driver.
 */
#include "OXA_driver/DriverNetwork.h"

#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLog.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/json/Value.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/deviceaddress/Object.h"

namespace kest {
namespace lon_driver {

using base::LogText;
using base::Logger;
using schema::fragment::Cmd;

const std::string DriverNetwork::str_import = "import";
const std::string DriverNetwork::str_getSubsystems = "getSubsystems";
const std::string DriverNetwork::str_getResourceFiles = "getResourceFiles";

namespace {

const char* const sSourceFile = "src/OXA_driver/DriverNetwork";
const char* const sServiceFunction = "kest::lon_driver::DriverNetwork::onServiceCommand";
const std::string sDomain = "domain";
const std::string sDomainId = "domainId";
const std::string sDomainLength = "domainLength";

// Null both for a missing address and for one of another kind; ensureAddress replaces either with
// an object address.
schema::fragment::deviceaddress::Object* objectAddress(schema::Network::Meta& meta)
{
    return dynamic_cast<schema::fragment::deviceaddress::Object*>(meta._address.get());
}

} // namespace

DriverNetwork::DriverNetwork()
{
    if (Logger::debugOn()) Logger::debug("DriverNetwork::DriverNetwork %p\n", static_cast<void*>(this));
}

DriverNetwork::~DriverNetwork() = default;

// Null when there is no driver or it is of another kind, so callers test the result before they
// use it.
LonDriver* DriverNetwork::getLonDriver() const { return dynamic_cast<LonDriver*>(getDriver()); }

// ---------------------------------------------------------------- address

void DriverNetwork::ensureAddress()
{
    // Fills in only what is missing, so running it at each creation and update keeps a domain that
    // is already configured.
    if (!getCfg() || !getCfg()->getMeta()) return;
    schema::Network::Meta& meta = *getCfgChangeable()->getMeta();
    schema::fragment::deviceaddress::Object* address = objectAddress(meta);
    if (!address) {
        address = new schema::fragment::deviceaddress::Object();
        // The meta data owns the new address from here on and drops an address of another kind.
        // The raw pointer stays usable below because the owner keeps the object.
        meta._address.reset(address);
    }
    auto& members = address->getValue();
    auto domain = members.find(sDomain);
    if (domain == members.end()) {
        members[sDomain] = json::Value(json::JT_Object);
        // The earlier search ended at end(), so the inserted member has to be looked up again.
        domain = members.find(sDomain);
    }
    // An existing entry "0" is kept as it is, and a "domain" that is no object is not overwritten.
    if (!domain->second.isObject() || domain->second.hasProperty("0")) return;
    // The new entry starts with an empty id of length 0, so getDomainId finds a string there.
    json::Value entry(json::JT_Object);
    entry[sDomainId] = std::string();
    entry[sDomainLength] = 0;
    domain->second["0"] = entry;
}

json::Value* DriverNetwork::getDomainEntry(int32_t index)
{
    if (!getCfg() || !getCfg()->getMeta()) return nullptr;
    schema::fragment::deviceaddress::Object* address = objectAddress(*getCfgChangeable()->getMeta());
    if (!address) return nullptr;
    auto domain = address->getValue().find(sDomain);
    if (domain == address->getValue().end() || !domain->second.isObject()) return nullptr;
    // The entries are keyed by decimal text: index 0 is looked up as "0". The pointer returned
    // reaches into the configuration, so a write through it changes the network itself.
    json::Value* entry = domain->second.getProperty(std::to_string(index));
    return entry && entry->isObject() ? entry : nullptr;
}

DomainId DriverNetwork::getDomainId(int32_t index)
{
    const json::Value* entry = getDomainEntry(index);
    const json::Value* id = entry ? entry->getProperty(sDomainId) : nullptr;
    // A missing entry, a missing id and an id that is no string all give the same default
    // DomainId.
    if (!id || !id->isString()) return DomainId();
    return DomainId(id->asString());
}

// ---------------------------------------------------------------- handle

int32_t DriverNetwork::getHandle() const
{
    // A network without configuration or meta data reports -1, so callers need no test of their
    // own.
    const schema::Network* cfg = getCfg();
    return cfg && cfg->getMeta() ? cfg->getMeta()->_handle : -1;
}

void DriverNetwork::setHandle(int32_t handle)
{
    if (!getCfg() || !getCfg()->getMeta()) return;
    // The handle is taken from the driver's range before it is stored. Without a LON driver it is
    // only stored.
    if (LonDriver* driver = getLonDriver()) _handle.take(driver->getNetworkHandleRange(), handle);
    getCfgChangeable()->getMeta()->_handle = handle;
    // Must follow the assignment, so that the keys are refreshed with the new handle.
    keysUpdated();
}

void DriverNetwork::validateHandle()
{
    if (Logger::debugOn()) Logger::debug("DriverNetwork::validateHandle Network\n");
    LonDriver* driver = getLonDriver();
    // The range belongs to the driver and the handle to the meta data; with either missing there
    // is nothing to check.
    if (!driver || !getCfg() || !getCfg()->getMeta()) return;
    _handle.validate(*this, driver->getNetworkHandleRange());
}

void DriverNetwork::inheritProperties(const schema::Object& previous)
{
    const auto* cfg = dynamic_cast<const schema::Network*>(&previous);
    LonDriver* driver = getLonDriver();
    // The handle of the previous configuration is dealt with before the base class takes over its
    // properties.
    if (cfg && cfg->getMeta() && driver) _handle.releaseIf(driver->getNetworkHandleRange(), cfg->getMeta()->_handle);
    // Runs in any case, even when the previous object is no network or there is no driver.
    driver::Network::inheritProperties(previous);
}

// ---------------------------------------------------------------- service commands

void DriverNetwork::onServiceCommand(driver::Command& command)
{
    const std::string& name = command.getName();
    const schema::Network::Meta* meta = getCfg() ? getCfg()->getMeta() : nullptr;
    // The driver calls below name the network by this label, so it may be null here and is tested
    // before use.
    const std::string* label = meta ? meta->getLabel() : nullptr;
    if (Logger::debugOn())
        LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, sServiceFunction, "Command: '%s', Device: '%s'\n",
                   LogText::excerpt(name).c_str(), label ? LogText::excerpt(*label).c_str() : "NULL");
    LonDriver* driver = getLonDriver();
    // May be null: the branches that write a result test it first.
    Cmd* cmd = command.getCmdChangeable();
    if (name == str_import) {
        if (Logger::debugOn()) LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, sServiceFunction, "Importing ...\n");
        // An import that cannot run says why instead of reporting success.
        driver::CmdWrapper wrapper(&command);
        if (!driver)
            wrapper.setError("not a LON driver");
        else if (!label)
            wrapper.setError("the network has no label");
        else {
            // A reader that did not start or a network that failed part way is the host's to know.
            const std::string error = driver->importNssDatabase(*label);
            // An empty text from the driver means success; any other text becomes the error of the
            // command.
            if (error.empty())
                wrapper.setCommandState(Cmd::PS_Done);
            else
                wrapper.setError(error);
        }
    } else if (name == str_getSubsystems) {
        if (Logger::debugOn())
            LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, sServiceFunction, "Getting subsystems ...\n");
        // The driver fills the array inside this value directly, so the result needs no conversion
        // afterwards.
        json::Value result(json::JT_Array);
        const std::string error = driver && label ? driver->getSubsystems(*label, result.getArray()) : std::string();
        if (!error.empty()) {
            // A partial list would pass for the whole one.
            driver::CmdWrapper(&command).setError(error);
        } else if (cmd) {
            cmd->setResult(result);
            cmd->setProcessingState(Cmd::PS_Done);
        }
    } else if (name == str_getResourceFiles) {
        if (Logger::debugOn())
            LonLog::at(Logger::DEBUG, sSourceFile, __LINE__, sServiceFunction, "Getting used resource files ...\n");
        json::Value result(json::JT_Array);
        if (driver) driver->getResourceFiles(result.getArray());
        if (cmd) {
            cmd->setResult(result);
            cmd->setProcessingState(Cmd::PS_Done);
        }
    }
    // All branches end here, as does a command with an unknown name, so the response goes out once
    // and after state and result are set.
    if (driver::Driver* owner = getDriver()) owner->sendServiceCommandResponse(command);
}

// Removes from a copy what shall not count as a difference, such as label, description and
// extension. What stays, for instance the address, can still make two configurations differ.
void DriverNetwork::stripCfgForCompare(schema::Object& copy)
{
    if (Logger::debugOn()) Logger::debug("DriverNetwork::stripCfgForCompare\n");
    auto* network = dynamic_cast<schema::Network*>(&copy);
    if (!network) return;
    if (network->getExtension()) network->getExtension()->clear();
    schema::Network::Meta* meta = network->getMeta();
    if (!meta) return;
    meta->clearDescription();
    meta->clearHidden();
    meta->clearLabel();
    meta->clearType();
    // One fixed id on the copy keeps the id from counting as a difference.
    meta->setId(-1);
}

// ---------------------------------------------------------------- life cycle

void DriverNetwork::applyDriverSettings()
{
    LonDriver* driver = getLonDriver();
    if (!driver || !getCfg() || !getCfg()->getMeta()) return;
    // Entry 0 is the domain the driver gets, which is why ensureAddress has to run before this
    // method.
    driver->setDomain(getDomainId(0));
    const schema::Network::Meta& meta = *getCfg()->getMeta();
    // Only the standalone service gives true here; any other setting gives false.
    driver->SetManagementService(meta._networkManagementService == schema::Network::Meta::NMS_Standalone);
    driver->setNetworkManagementMode(meta._networkManagementMode);
}

// The handle is checked before the key index files it (see DriverChannel).
void DriverNetwork::afterCreate()
{
    Document::afterCreate();
    keysUpdated();
}

void DriverNetwork::afterUpdate()
{
    Document::afterUpdate();
    keysUpdated();
}

void DriverNetwork::onCreate()
{
    if (Logger::debugOn()) Logger::debug("DriverNetwork::onCreate %p\n", static_cast<void*>(this));
    // The order matters: applyDriverSettings reads the domain entry that ensureAddress puts in
    // place.
    ensureAddress();
    validateHandle();
    applyDriverSettings();
}

void DriverNetwork::onUpdate()
{
    if (Logger::debugOn()) Logger::debug("DriverNetwork::onUpdate %p\n", static_cast<void*>(this));
    ensureAddress();
    validateHandle();
    // Address and handle are checked at each update, but the driver gets its settings again only
    // after a change.
    if (hasChanged()) applyDriverSettings();
}

void DriverNetwork::onDelete()
{
    if (Logger::debugOn()) Logger::debug("DriverNetwork::onDelete %p\n", static_cast<void*>(this));
    // The handle goes back to the range it was taken from; without a LON driver there is no such
    // range.
    if (LonDriver* driver = getLonDriver()) _handle.release(driver->getNetworkHandleRange());
}

} // namespace lon_driver
} // namespace kest
