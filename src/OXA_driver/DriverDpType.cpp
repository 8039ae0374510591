// The value types of LON data points: the types the stack reports for the variables of
// internal devices, and network variables re-typed at run time through their type property.

#include "OXA_driver/DpCfgMessage.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/HostDevice.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/Fb.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "nvdefs/BaseType.h"
#include "nvdefs/TypeId.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace kest {
namespace lon_driver {

using base::Logger;
using schema::fragment::dp::DriverDpCfgBase;

namespace {

// A data point counts as a type property only when its value type equals this URI exactly;
// getRelatedDp makes the comparison.
const std::string kTypePropertyType = "/~/type/value/LON/0000000000000000-0/SCPTnvType";

// The changeable-length flag of a variable of the stack.
constexpr uint32_t kChangeableLength = 0x200000;

// The member of the property's value when it is of the kind asked for; null otherwise.
const json::Value* member(const json::Value& value, const char* key, bool integer)
{
    // A missing member and one of the wrong kind both give null, so updateValueType needs a single
    // test for each. The pointer reaches into the value and holds only as long as that value is
    // left unchanged.
    const json::Value* found = value.findProperty(key);
    if (!found) return nullptr;
    return (integer ? found->isInteger() : found->isString()) ? found : nullptr;
}

bool isResourcePrefix(const std::string& programId, int64_t scope)
{
    // Sixteen hexadecimal digits with scope 3 pass; fifteen digits, a slash or dot among them, or
    // scope 7 do not. The cast is needed because isxdigit is undefined for a negative char.
    return programId.size() == 16 && scope >= 0 && scope <= 6 &&
           std::all_of(programId.begin(), programId.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

driver::Dp* DriverDp::getRelatedDp() const
{
    // Data points that are no type property leave here, before anything is logged or looked up.
    // The value has to be an object because updateValueType reads its members.
    if (!cfg() || !cfg()->isCp() || getValueType() != kTypePropertyType || !getCurrentValue().isObject()) return nullptr;
    if (Logger::debugOn())
        Logger::debug("DriverDp::getRelatedDp, Dp Index: %d, Value: '%s'\n", getHandle(),
                      logValue(&getCurrentValue()).c_str());
    const auto* cp = dynamic_cast<const schema::fragment::dp::cfg::DriverCpCfg*>(cfg());
    const driver::Fb* block = getFb();
    if (!getDriverDevice() || !block || !cp || !cp->getRelatesTo() || cp->getRelatesTo()->empty()) return nullptr;
    return block->getDpByName(*cp->getRelatesTo());
}

// Turns the value of a type property into a type id and hands it to the variable that getRelatedDp
// finds. True means that a type was found and passed on; setNewType may still see nothing to
// change.
bool DriverDp::updateValueType(bool force)
{
    // Counts the calls, including those that end without a new type.
    ++_valueTypeUpdates;
    driver::Dp* related = getRelatedDp();
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    if (!related || !lon) return false;
    const json::Value& value = getCurrentValue();
    const json::Value* programId = member(value, "type_program_ID", false);
    const json::Value* scope = member(value, "type_scope", true);
    const json::Value* index = member(value, "type_index", true);
    const json::Value* category = member(value, "type_category", false);
    if (!programId || !scope || !index || !category) return false;
    const std::string& categoryText = category->asString();
    if (categoryText == "NVT_CAT_INITIAL" || categoryText == "NVT_CAT_NUL") return false;
    // An index beyond what the stack reports cannot name a type.
    if (index->asInt64() < INT32_MIN || index->asInt64() > INT32_MAX) return false;
    std::string prefix = programId->asString();
    // Spaces between the bytes are dropped first: "80 00 01 05 01 8A 04 50" becomes the sixteen
    // digits that isResourcePrefix asks for.
    prefix.erase(std::remove(prefix.begin(), prefix.end(), ' '), prefix.end());
    // The prefix names a folder of type files: only a program id and a scope may form it.
    if (!isResourcePrefix(prefix, scope->asInt64())) return false;
    // With scope 3 the example above ends as "800001050 18A0450-3" without the space, the form in
    // which the type manager is asked.
    prefix += "-" + std::to_string(scope->asInt64());
    const nvdefs::TypeId type =
        lon->getTypeManager().getTypeIdByIndex(prefix, nvdefs::RT_NvType, static_cast<int32_t>(index->asInt64()));
    auto* variable = dynamic_cast<DriverDp*>(related);
    // An unknown type would leave the variable without any.
    if (!variable || !type) return false;
    variable->setNewType(type, force);
    return true;
}

// Works from the configuration outwards: first the type URI and length, then the variable of the
// stack, and last the value. Each early return leaves the later stages untouched.
void DriverDp::setNewType(const nvdefs::TypeId& type, bool force)
{
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    if (!lon || !cfg()) return;
    nvdefs::TypeManager& types = lon->getTypeManager();
    const std::string uri = types.toFullTypeId(type, true);
    // Without force, a type that is already set costs no write and no new read from the bus.
    if (!force && getValueType() == uri) return;
    DriverDpCfgBase* c = cfgChangeable();
    if (!c) return;
    c->setValueType(uri);
    const nvdefs::VarType* known = types.getVarType(type);
    if (!known) return;
    c->setLength(static_cast<int32_t>(known->_size));
    const DriverDevice* device = getDriverDevice();
    HostDevice* host = device && device->hasInterface() ? dynamic_cast<HostDevice*>(device->getInternalApp()) : nullptr;
    // A stack variable exists here only for a device whose internal application is a HostDevice. A
    // negative handle is no index and must not reach getNv.
    lonstack::NdNetworkVariable* nv = host && getHandle() >= 0 ? host->getNv(getHandle()) : nullptr;
    if (!nv) return;
    if (Logger::debugOn())
        Logger::debug("DriverDp::setNewType, Dp Index: %d, Size: '%d'\n", getHandle(), static_cast<int>(known->_size));
    // Only a type of scope 0 passes on its index; the types of other scopes are entered as 0.
    nv->setStandardTypeIndex(type.getScope() == 0 ? known->_index : 0);
    // A variable without the flag keeps its current length in the stack.
    if (nv->getFlags() & kChangeableLength) nv->setCurLength(static_cast<int>(known->_size));
    // Comes last, so that the value is fetched with the new type and length in place.
    getValueFromBus(true, -1, nullptr);
}

void DriverDp::setTypeByIndex(const DpCfgMessage& report)
{
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    if (!lon || !getFb() || !cfg()) return;
    DriverDpCfgBase* c = cfgChangeable();
    if (!c) return;
    // A label that is already configured wins over the reported name.
    if (!c->hasLabel()) c->setLabel(report.name);
    nvdefs::TypeManager& types = lon->getTypeManager();
    const nvdefs::TypeId type = types.getTypeIdByIndex(std::string(), nvdefs::RT_NvType, report.snvtIndex);
    // An index without a known type leaves the value type as it was, while the length is still
    // taken from the report.
    if (type) c->setValueType(types.toFullTypeId(type, true));
    c->setLength(report.length);
    const DriverDevice* device = getDriverDevice();
    // A property of a local device is written out only now, after its type and length have been
    // set.
    if (c->isCp() && device && device->isLocal()) putValueToBus(false);
}

} // namespace lon_driver
} // namespace kest
