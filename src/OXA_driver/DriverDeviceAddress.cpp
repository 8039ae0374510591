/*
 * Reads and writes the address part of a device's meta configuration: for each domain entry its
 * id, id length, subnet and node. The getters go through findAddressValue and findDomainEntry,
 * which create nothing and give null for whatever is missing. The setters go through
 * ensureDomainEntry, which first makes the address, the "domain" value and entry 0 where they are
 * absent. Nothing is cached here, so a write shows up in the next read.
 */
#include "OXA_driver/DriverDeviceAddress.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/JsonMemberRef.h"
#include "kest/driver/Device.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "kest/util/BinaryUtils.h"

namespace kest {
namespace lon_driver {

// The result points into the address's own map, so it should not be held across a change to that
// map. An address of another kind fails the cast and looks like no address.
const json::Value* DriverDeviceAddress::findAddressValue(const std::string& key) const
{
    const schema::Device* cfg = _device.getCfg();
    const schema::Device::Meta* meta = cfg ? cfg->getMeta() : nullptr;
    const auto* address =
        meta ? dynamic_cast<const schema::fragment::deviceaddress::Object*>(meta->getAddress()) : nullptr;
    if (!address) return nullptr;
    auto it = address->getValue().find(key);
    return it == address->getValue().end() ? nullptr : &it->second;
}

namespace {

// Takes a null entry so that callers can pass a failed lookup straight on. A value of another
// type, such as the text "5", counts as 0 and is not converted.
int32_t intOf(const json::Value* entry, const char* key)
{
    if (!entry) return 0;
    const json::Value& value = (*entry)[key];
    return value.isInteger() ? value.asInt32() : 0;
}

const char* const str_domain = "domain";
const char* const str_subnet = "subnet";
const char* const str_nodeId = "nodeId";
const char* const str_domainId = "domainId";
const char* const str_domainLength = "domainLength";

} // namespace

// The entries are an array; a host may also key them by their decimal index ("0", "1").
const json::Value* DriverDeviceAddress::findDomainEntry(int32_t entry) const
{
    const json::Value* domains = findAddressValue(str_domain);
    // The sign is checked before the cast to size_t below, where -1 would become a huge index.
    if (!domains || entry < 0) return nullptr;
    const json::Value* found = nullptr;
    if (domains->isArray())
        found = &(*domains)[static_cast<size_t>(entry)];
    else if (domains->isObject())
        found = domains->findProperty(std::to_string(entry));
    return found && found->isObject() ? found : nullptr;
}

int32_t DriverDeviceAddress::getSubnet(int32_t entry) const { return intOf(findDomainEntry(entry), str_subnet); }

int32_t DriverDeviceAddress::getNodeId(int32_t entry) const { return intOf(findDomainEntry(entry), str_nodeId); }

// One lookup serves both values, and both outputs are written even when the entry is missing.
void DriverDeviceAddress::getSubnetAndNode(int32_t entry, int32_t& subnet, int32_t& node) const
{
    const json::Value* found = findDomainEntry(entry);
    subnet = intOf(found, str_subnet);
    node = intOf(found, str_nodeId);
}

DomainId DriverDeviceAddress::getDomainId(int32_t entry) const
{
    const json::Value* found = findDomainEntry(entry);
    const json::Value* text = found ? found->findProperty(str_domainId) : nullptr;
    return text && text->isString() ? DomainId(text->asString()) : DomainId();
}

namespace {

// The read-only view is checked first, so a device without configuration or meta returns before
// getMetaChangeable is called.
schema::fragment::deviceaddress::Object* ensureAddressObject(driver::Device& device)
{
    const schema::Device* cfg = device.getCfg();
    if (!cfg || !cfg->getMeta()) return nullptr;
    auto* meta = dynamic_cast<schema::Device::Meta*>(device.getMetaChangeable());
    if (!meta) return nullptr;
    if (!meta->getAddress()) meta->setAddress(new schema::fragment::deviceaddress::Object());
    // An address of another kind is the host's: it is not replaced.
    return dynamic_cast<schema::fragment::deviceaddress::Object*>(meta->getAddress());
}

// The numbers read back as 0, the same answer the getters give for a missing entry.
json::Value freshDomainEntry()
{
    json::Value fresh(json::JT_Object);
    fresh[str_domainId] = json::Value(std::string());
    fresh[str_domainLength] = json::Value(0);
    fresh[str_subnet] = json::Value(0);
    fresh[str_nodeId] = json::Value(0);
    return fresh;
}

} // namespace

json::Value* DriverDeviceAddress::ensureAddressValue(const std::string& key)
{
    auto* address = ensureAddressObject(_device);
    return address ? &address->getValue()[key] : nullptr;
}

bool DriverDeviceAddress::removeAddressValue(const std::string& key)
{
    // Looked up first because ensureAddressObject would otherwise create an address merely to
    // remove a key from it.
    if (!findAddressValue(key)) return false;
    auto* address = ensureAddressObject(_device);
    if (!address) return false;
    JsonPropertyMap::find(address->getValue(), key).remove();
    return true;
}

json::Value* DriverDeviceAddress::ensureAddress()
{
    json::Value* domains = ensureAddressValue(str_domain);
    if (!domains) return nullptr;
    // Stored documents may hold the entries as an array; the host's form is an object
    // keyed by the entry's index. Anything else is replaced.
    if (domains->isArray()) {
        // Only an empty array gets an entry. One that has elements is kept as it is, whatever they
        // hold.
        if (domains->getSize() == 0) domains->append(freshDomainEntry());
        return domains;
    }
    // A slot just made by ensureAddressValue is null and becomes an object here.
    if (!domains->isObject()) *domains = json::Value(json::JT_Object);
    if (!JsonMemberRef<json::Value::PropertyMap>::find(*domains, "0")) (*domains)["0"] = freshDomainEntry();
    return domains;
}

// Entry 1 is never made: a write to it counts only when the host sent that entry.
json::Value* DriverDeviceAddress::ensureDomainEntry(int32_t entry)
{
    // Checked before ensureAddress, so an index outside 0 and 1 creates nothing. Writing entry 1
    // to an empty document makes entry 0, finds no "1" and is dropped.
    if (entry < 0 || entry >= maxDomainEntries) return nullptr;
    json::Value* domains = ensureAddress();
    if (!domains) return nullptr;
    json::Value* found = nullptr;
    if (domains->isArray()) {
        if (static_cast<size_t>(entry) < domains->getSize()) found = &(*domains)[static_cast<size_t>(entry)];
    } else {
        found = JsonMemberRef<json::Value::PropertyMap>::find(*domains, std::to_string(entry)).resolve();
    }
    return found && found->isObject() ? found : nullptr;
}

void DriverDeviceAddress::setDomain(const DomainId& domain, int32_t entry)
{
    json::Value* found = ensureDomainEntry(entry);
    if (!found) return;
    std::string text;
    // Text and length come from the same id and are written together, so they agree.
    util::BinaryUtils::bufferToString(text, domain.getData(), domain.getLength(), std::string());
    (*found)[str_domainId] = json::Value(text);
    (*found)[str_domainLength] = json::Value(static_cast<int32_t>(domain.getLength()));
}

void DriverDeviceAddress::setSubnet(int32_t subnet, int32_t entry)
{
    if (json::Value* found = ensureDomainEntry(entry)) (*found)[str_subnet] = json::Value(subnet);
}

void DriverDeviceAddress::setNodeId(int32_t node, int32_t entry)
{
    if (json::Value* found = ensureDomainEntry(entry)) (*found)[str_nodeId] = json::Value(node);
}

} // namespace lon_driver
} // namespace kest
