// The router defaults file: per LON interface, by its "uniqueId", the name, port, mode and
// domain of the router pair the driver creates for it.

#include "OXA_driver/LonDriver.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/schema/Iface.h"

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// The interface's member of the file; null when there is none or it is no object. False when
// the file is no object or the interface has no "uniqueId".
bool memberOf(const json::Value& file, const schema::Iface& iface, const json::Value*& member)
{
    member = nullptr;
    const schema::Iface::Meta* meta = iface.getMeta();
    const std::string* uniqueId = meta ? meta->getUniqueId() : nullptr;
    if (!file.isObject() || !uniqueId) return false;
    const json::Value* found = file.findProperty(*uniqueId);
    if (found && found->isObject()) member = found;
    return true;
}

// What the file holds, for the debug line; no secret is expected there, but it goes through
// the masking all the same.
void logFile(const char* operation, const json::Value& file)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::%s] Read router.json: '%s'\n", operation,
                      base::LogText::excerpt(file.stringify(2), 4096).c_str());
}

} // namespace

std::string LonDriver::getRouterDefaultsPath() const { return "./config/" + _hardwareName + ".router.json"; }

bool LonDriver::routerDefaultsOf(const json::Value& file, const schema::Iface& iface, std::string& name,
                                 int32_t& port, int32_t& index)
{
    const json::Value* member = nullptr;
    if (!memberOf(file, iface, member)) return false;
    if (!member) return true;
    const json::Value& givenName = (*member)["name"];
    if (givenName.isString()) name = givenName.asString();
    const json::Value& givenPort = (*member)["port"];
    if (givenPort.isInteger()) port = givenPort.asInt32();
    const json::Value& givenIndex = (*member)["index"];
    if (givenIndex.isInteger()) index = givenIndex.asInt32();
    return true;
}

bool LonDriver::routerDefaultOf(const json::Value& file, const schema::Iface& iface, const std::string& key,
                                std::string& text)
{
    const json::Value* member = nullptr;
    if (!memberOf(file, iface, member)) return false;
    const json::Value* value = member ? member->findProperty(key) : nullptr;
    if (value && value->isString()) text = value->asString();
    return true;
}

bool LonDriver::getRouterDefaultsForIface(const schema::Iface& iface, std::string& name, int32_t& port,
                                          int32_t& index)
{
    if (Logger::debugOn())
        Logger::debug("[LonDriver::getRouterDefaultsForIface] Read ./config/%s.router.json\n",
                      base::LogText::excerpt(_hardwareName).c_str());
    json::Value file;
    // A file that is missing or does not read leaves the defaults.
    if (!DriverUtil::readJsonFile(getRouterDefaultsPath(), file)) return true;
    if (file.isObject()) logFile("getRouterDefaultsForIface", file);
    return routerDefaultsOf(file, iface, name, port, index);
}

bool LonDriver::getRouterDefaultForIface(const schema::Iface& iface, const std::string& key, std::string& text)
{
    json::Value file;
    if (!DriverUtil::readJsonFile(getRouterDefaultsPath(), file)) return false;
    if (file.isObject()) logFile("getRouterDefaultForIface", file);
    return routerDefaultOf(file, iface, key, text);
}

} // namespace lon_driver
} // namespace kest
