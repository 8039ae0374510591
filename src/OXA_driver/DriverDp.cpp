/*
 * Implements a LON data point: it turns values into raw bytes and back, creates and removes
 * dynamic variables on the host device, and queues file transfers for configuration properties
 * kept in files. The configuration decides which of these apply, as its address is either an
 * integer or an object with a file index and offset. The life cycle methods settle handle and
 * selector first, since dynamic variables and bindings are built on them. Helpers answer with -1,
 * false or null when the configuration, device or driver is absent or of another class, so callers
 * can chain them without checks of their own.
 */
#include "OXA_driver/DriverDp.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverBusInterface.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/HostDevice.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Buffer.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/schema/fragment/dp/Dat.h"
#include "kest/util/JsonUtils.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "kest/schema/fragment/forward/Target.h"
#include "kest/util/BinaryUtils.h"
#include "nvdefs/TypeId.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include <climits>
#include <memory>

namespace kest {
namespace lon_driver {

using base::Logger;
using schema::fragment::dp::DriverDpCfgBase;
using schema::fragment::dp::cfg::DriverCpCfg;

const std::string DriverDp::str_lonValueTypePrefix = "/~/type/value/LON/";
const std::string DriverDp::str_routerTableFbType = "/~/type/fb/LON/routerTableConfig";

namespace {

// 32 bytes hold 256 bits, one for each number from 0 to 255.
constexpr int kRouterTableSize = 32;
// Handles 0 to 3 of a router table block carry such tables; bufferToJson leaves other handles as
// raw bytes.
constexpr int kRouterTables = 4;

// The integer member of an object address; -1 when missing or not an integer.
int32_t addressMember(const DriverDpCfgBase* cfg, const char* key)
{
    if (!cfg || !cfg->getAddress().isObject()) return -1;
    const json::Value* value = cfg->getAddress().getObject().findProperty(key);
    if (!value || !value->isInteger()) return -1;
    const int64_t number = value->asInt64();
    // Negative and oversized numbers also become -1, so callers have a single value to test for.
    return number >= 0 && number <= INT32_MAX ? static_cast<int32_t>(number) : -1;
}

bool isRouterKind(const DriverDevice& device)
{
    return device.isRouterLt() || device.isRouterLtIp() || device.isRouterIp70();
}

} // namespace

DriverDp::DriverDp() = default;
DriverDp::~DriverDp() = default;

// Null without a device and also for a device of another class; callers test for both at once.
DriverDevice* DriverDp::getDriverDevice() const { return dynamic_cast<DriverDevice*>(getDevice()); }

const DriverCpCfg* DriverDp::cpCfg() const { return dynamic_cast<const DriverCpCfg*>(cfg()); }

namespace {

// The integer "address" of a configuration; -1 when it is not one that fits.
int32_t integerAddress(const DriverDpCfgBase* cfg)
{
    if (!cfg || !cfg->getAddress().isInteger()) return -1;
    // Read as 64 bits and range-checked before narrowing, so that a large address is not cut down
    // to a valid-looking index. Negative addresses that fit pass through unchanged.
    const int64_t address = cfg->getAddress().getInteger();
    return address >= INT32_MIN && address <= INT32_MAX ? static_cast<int32_t>(address) : -1;
}

} // namespace

int32_t DriverDp::getNvIndex() const { return integerAddress(cfg()); }

bool DriverDp::hasStaticNvIndex() const
{
    const DriverDpCfgBase* c = cfg();
    // Accepts 0 to 0x2FFF, which is 12287; 12288 is already outside. The 64-bit number is tested
    // directly.
    return c && c->getAddress().isInteger() && c->getAddress().getInteger() >= 0 &&
           c->getAddress().getInteger() <= 0x2FFF;
}

// The shape of the address tells the two kinds of property apart: an object names a place in a
// file, an integer is an index.
bool DriverDp::isFileCp() const { return cfg() && cfg()->isCp() && cfg()->getAddress().isObject(); }

int32_t DriverDp::getFileIndex() const { return addressMember(cfg(), "fileIndex"); }

int32_t DriverDp::getFileOffset() const { return addressMember(cfg(), "fileOffset"); }

int32_t DriverDp::getLength() const { return cfg() ? cfg()->getLength() : -1; }

namespace {

// A flag of a configuration property counts only where it is present.
bool cpFlag(const DriverCpCfg* cfg, bool (DriverCpCfg::*has)() const, bool (DriverCpCfg::*get)() const)
{
    // Reads any of the optional flags through a pair of member pointers. The presence check comes
    // first, so an unset flag, or a configuration that is no DriverCpCfg, reads as false.
    return cfg && (cfg->*has)() && (cfg->*get)();
}

} // namespace

bool DriverDp::isConstantCp() const { return cpFlag(cpCfg(), &DriverCpCfg::hasConstant, &DriverCpCfg::getConstant); }

bool DriverDp::isDisableFbCp() const
{
    return cpFlag(cpCfg(), &DriverCpCfg::hasDisableFb, &DriverCpCfg::getDisableFb);
}

bool DriverDp::isOfflineDeviceCp() const
{
    return cpFlag(cpCfg(), &DriverCpCfg::hasOfflineDevice, &DriverCpCfg::getOfflineDevice);
}

bool DriverDp::requiresReset() const
{
    return cpFlag(cpCfg(), &DriverCpCfg::hasRequireReset, &DriverCpCfg::getRequireReset);
}

bool DriverDp::isDynamicNv() const
{
    // Not the opposite of isStaticNv(): both are false for a configuration property, for a missing
    // configuration and for any other dynamic type.
    return cfg() && !cfg()->isCp() && cfg()->getDynamicType() == DriverDpCfgBase::DT_DYNAMIC;
}

bool DriverDp::isStaticNv() const
{
    return cfg() && !cfg()->isCp() && cfg()->getDynamicType() == DriverDpCfgBase::DT_STATIC;
}

void DriverDp::setDynamicType(bool isStatic)
{
    // Checked on the read-only configuration first, so a configuration property is not opened for
    // change.
    if (!cfg() || cfg()->isCp()) return;
    if (DriverDpCfgBase* c = cfgChangeable())
        c->setDynamicType(isStatic ? DriverDpCfgBase::DT_STATIC : DriverDpCfgBase::DT_DYNAMIC);
}

bool DriverDp::isHandledOnBus() const
{
    const DriverDevice* device = getDriverDevice();
    if (device && device->isLocal() && device->isRni()) return false;
    return isBusDp();
}

void DriverDp::bufferToJson(const base::Buffer& raw, json::Value& out) const
{
    // A router's forwarding table reads as the numbers of its set bits.
    const driver::Fb* block = getFb();
    const int32_t handle = getHandle();
    // Only an array-typed point in a router table block with handle 0 to 3 is decoded; an empty
    // buffer is not.
    if (!getValueType().empty() && raw.getSize() > 0 && block && block->getType() == str_routerTableFbType &&
        getValueType() == typeArray && handle >= 0 && handle < kRouterTables) {
        out = json::Value(json::JT_Array);
        // Bits count from the lowest of each byte. The bytes 0x05 0x80 give 0, 2 and 15: bits 0
        // and 2 of the first byte, and 8 + 7 from the second. A table without set bits gives an
        // empty array.
        for (uint32_t i = 0; i < raw.getSize(); ++i)
            for (int bit = 0; bit < 8; ++bit)
                if ((raw[i] >> bit) & 1) out.append(json::Value(static_cast<int>(i * 8 + static_cast<uint32_t>(bit))));
        return;
    }
    // Everything else stays a buffer, which setInitialValue tests for before it formats the value.
    out.setValue(raw);
}

// Tries the forms in a fixed order: raw bytes, LON value type, text, router table. False means
// that no form fitted or that the conversion failed.
bool DriverDp::convertToRaw(const json::Value& value, base::Buffer& out) const
{
    if (value.isBuffer()) {
        out = value.asBuffer();
        return true;
    }
    const std::string& valueType = getValueType();
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    // Once the type has the LON prefix the result of jsonToRaw is final. A text that does not fit
    // such a type is not tried as plain bytes afterwards.
    if (lon && valueType.compare(0, str_lonValueTypePrefix.size(), str_lonValueTypePrefix) == 0) {
        nvdefs::TypeManager& types = lon->getTypeManager();
        // An exception from the type conversion ends here as a failed conversion, so a bad value
        // does not reach the caller as a throw.
        try {
            return types.jsonToRaw(lonType(), value, out, types.getNetworkEndianess(),
                                   types.hasUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers));
        } catch (...) {
            Logger::warning("[convertToRaw][exception] (unknown)\n");
            return false;
        }
    }
    if (value.isString()) {
        base::Buffer bytes;
        util::BinaryUtils::stringToBuffer(bytes, value.asString(), 0);
        out = bytes;
        return true;
    }
    const DriverDevice* device = getDriverDevice();
    if (value.isArray() && device && isRouterKind(*device)) {
        // The numbers of the subnets or groups to forward, as a table of their bits.
        out = base::Buffer(kRouterTableSize);
        DriverDevice::initRoutingTable(out.getData(), value);
        return true;
    }
    return false;
}

const nvdefs::TypeId& DriverDp::lonType() const
{
    // Values go out far more often than the type changes.
    const std::string& valueType = getValueType();
    // The parsed type is kept with the text it came from and rebuilt when that text differs. The
    // returned reference is therefore good only until the value type changes and this is called
    // again.
    if (!_lonType || _lonTypeOf != valueType) {
        auto type = std::make_unique<nvdefs::TypeId>();
        // Cuts off the prefix without checking for it. Callers must have done so, as convertToRaw
        // does; substr throws on a text shorter than the prefix.
        type->fromString(valueType.substr(str_lonValueTypePrefix.size()));
        _lonType = std::move(type);
        _lonTypeOf = valueType;
    }
    return *_lonType;
}

bool DriverDp::requestFileRead()
{
    const PendingAction pending = getPendingAction();
    // A waiting write has precedence: the read is refused and the pending action stays as it is.
    if (pending == PendingAction_Write || pending == PendingAction_ReadWrite) return false;
    if (pending == PendingAction_None) setPendingAction(PendingAction_Read);
    DriverDevice* device = getDriverDevice();
    // The first argument is the direction: 0 here for reading, 1 in requestFileWrite.
    return device && device->requestFileTransfer(0, getFileIndex(), getFileOffset(), getLength());
}

bool DriverDp::requestFileWrite()
{
    // Replaces a pending read as well, and is set even when there is no device to carry out the
    // transfer.
    setPendingAction(PendingAction_Write);
    DriverDevice* device = getDriverDevice();
    if (!device) return false;
    // Marks what the transfer has to do besides writing. The marks are only added, never taken
    // back here, so several properties in one file combine: one may ask for a reset and another
    // for its block to be disabled.
    if (FileTransferContext* context = device->findFileTransfer(getFileIndex())) {
        if (isDisableFbCp() && getFb() && getFb()->getCfg())
            context->disableFbs.insert(getFb()->getCfg()->getMeta().getHandle());
        if (isOfflineDeviceCp()) context->offlineDevice = true;
        if (requiresReset()) context->resetDevice = true;
    }
    return device->requestFileTransfer(1, getFileIndex(), getFileOffset(), getLength());
}

// ---------------------------------------------------------------- life cycle

void DriverDp::onCreate()
{
    driver::Dp::onCreate();
    // Handle and selector come before the rest, since createDynamicNv gives up on a negative
    // handle.
    assignHandle();
    ensureSelector();
    const std::string& valueType = getValueType();
    if (Logger::debugOn())
        Logger::debug("DriverDp::onCreate, Dp Index: %d, ValueType: %s\n", getHandle(),
                      valueType.empty() ? "No ValueType" : base::LogText::excerpt(valueType).c_str());
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    // A value that came with the configuration is kept; the zero value fills only a null one.
    if (lon && !valueType.empty() && getCurrentValue().isNull()) {
        // A new data point starts from the type's zero value, as if the bus had read it.
        nvdefs::TypeManager& types = lon->getTypeManager();
        const nvdefs::VarType* type = types.getVarType(types.toTypeId(valueType));
        if (type && type->_size != 0) {
            // A length of 1 or more from the configuration stands. Otherwise the size of the type
            // is used, so a type of 2 bytes gives length 2.
            if (getLength() < 1)
                if (DriverDpCfgBase* c = cfgChangeable()) c->setLength(static_cast<int32_t>(type->_size));
            setInitialValue(base::Buffer(type->_size));
            if (!lon->isDriverInitialized())
                if (driver::Device* device = getDevice()) device->applyDatChangesToOrigin(*this);
            if (Logger::debugOn() && dat())
                Logger::debug("DriverDp::onCreate, Dp Index: %d, dat: %s\n", getHandle(),
                              holdsSecret() ? "***" : util::JsonUtils::toLogString(*dat()).c_str());
        }
    }
    // Not during start-up, when other data points may not have been created yet.
    if (lon && lon->isDriverInitialized()) propagateCurrentValue(nullptr);
    createDynamicNv();
    // Follows the creation, as there has to be a variable whose length can be set.
    updateDynamicNvLength();
}

void DriverDp::setInitialValue(const base::Buffer& raw)
{
    // Taken as the bus would give it, but the bus was not asked: the device's online state,
    // the value's time and the receive timer stay as they are.
    schema::fragment::dp::Dat* target = datChangeable();
    // Without a changeable value record there is nowhere to store the value.
    if (!target) return;
    json::Value bytes;
    bufferToJson(raw, bytes);
    driver::Driver* owner = getDriver();
    driver::BusInterface* bus = owner ? owner->getBusInterface() : nullptr;
    // Needs three things: bytes, a bus interface and formatting turned on. If one is missing or
    // the conversion fails, the unformatted value is stored. A router table is already an array
    // here and takes that path too.
    auto converted = std::make_unique<json::Value>();
    if (bytes.isBuffer() && bus && owner->hasDriverFlag(driver::Driver::DF_EnableFormatting) &&
        bus->rawToJson(*converted, bytes.asBuffer(), getValueType(), *this))
        target->setValue(converted.release());
    else
        target->setValue(bytes);
}

void DriverDp::onUpdate()
{
    driver::Dp::onUpdate();
    assignHandle();
    ensureSelector();
    const driver::Driver* owner = getDriver();
    if (owner && owner->isDriverInitialized()) {
        // The internal device's variable is made again with what the update changed.
        if (isDynamicNv()) {
            deleteDynamicNv(getHandle());
            createDynamicNv();
        }
        updateDynamicNvLength();
    }
    // Comes last, when handle, selector and the host's variable are up to date.
    updateBinding();
}

void DriverDp::onDelete()
{
    releaseHandle();
    const driver::Driver* owner = getDriver();
    if (owner && owner->isDriverInitialized() && isDynamicNv()) deleteDynamicNv(getHandle());
    // A data point on its way out is no source any more: its targets are reset.
    _leaving = true;
    // Has to run before the base class's onDelete, while the configuration with its targets is
    // still at hand.
    if (cfg()) resetBinding(&cfg()->getForward());
    driver::Dp::onDelete();
}

void DriverDp::afterUpdateDat(bool writeToBus)
{
    driver::Dp::afterUpdateDat(writeToBus);
    // Follows the base class, so it sees the data after the update.
    updateValueType(false);
}

bool DriverDp::isOffnet() const
{
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    return lon && lon->getNetworkManagementMode() == schema::Network::Meta::NMM_Offnet;
}

bool DriverDp::isMaintenance() const
{
    const DriverDevice* device = getDriverDevice();
    // Without a device there is nothing to maintain, so this is false even when the network is in
    // maintenance mode.
    if (!device) return false;
    auto* lon = dynamic_cast<LonDriver*>(getDriver());
    if (lon && lon->getNetworkManagementMode() == schema::Network::Meta::NMM_Maintenance) return true;
    // Outside that mode the device decides: one that is not ready for data point access counts as
    // under maintenance.
    return !device->isReadyForDpAccess();
}

void DriverDp::inheritProperties(const schema::fragment::DeviceDp& previous)
{
    if (!cfg()) return;
    const DriverDpCfgBase& before = previous.getCfg();
    // Static variables and properties keep their place in the device's interface.
    const bool keepsNumber = isStaticNv() || cfg()->isCp();
    // The former direction is taken over only when both are definite and differ; a DIR_INOUT on
    // either side leaves the new one standing.
    if (keepsNumber && cfg()->getDirection() != DriverDpCfgBase::DIR_INOUT &&
        before.getDirection() != DriverDpCfgBase::DIR_INOUT && cfg()->getDirection() != before.getDirection())
        cfgChangeable()->setDirection(before.getDirection());
    const int32_t previousHandle = before.getHandle();
    if (previousHandle >= 0) {
        const int32_t handle = getHandle();
        // With 12 as the former handle, a static variable or property goes back to 12, and so does
        // a dynamic one without a handle. A dynamic one that already has 20 keeps it, and variable
        // 12 is deleted on the host.
        if (keepsNumber || handle < 0) {
            if (handle != previousHandle) cfgChangeable()->setHandle(previousHandle);
        } else if (handle != previousHandle) {
            // The variable moves: the one at its old place goes.
            deleteDynamicNv(previousHandle);
        }
    }
    // The address of such a property is an object, so there is no selector to compare.
    if (isFileCp()) return;
    const int32_t newSelector = getNvIndex();
    const int32_t oldSelector = integerAddress(&before);
    if (Logger::debugOn())
        Logger::debug("DriverDp::inheritProperties, Dp Index: %d, NewSelector: %d, OldSelector: %d\n", getHandle(),
                      newSelector, oldSelector);
    // With a changed selector, say 100 to 200, the former targets no longer match and are all
    // handed over for reset. If it is equal, or either is negative, the old and new target lists
    // are compared instead.
    if (newSelector >= 0 && oldSelector >= 0 && newSelector != oldSelector)
        resetBinding(&before.getForward());
    else
        resetOldBindings(&before.getForward(), &cfg()->getForward());
}

// ---------------------------------------------------------------- dynamic variables

HostDevice* DriverDp::getHostDevice() const
{
    const DriverDevice* device = getDriverDevice();
    // Null for configuration properties too, so the three methods below do nothing for them.
    if (!device || !cfg() || cfg()->isCp()) return nullptr;
    return dynamic_cast<HostDevice*>(device->getInternalApp());
}

void DriverDp::createDynamicNv()
{
    HostDevice* host = getHostDevice();
    const int32_t handle = getHandle();
    if (!host || !isDynamicNv() || handle < 0) return;
    std::string name;
    // The name is cut to 30 characters. Without a block, or with an empty ID, handle 12 is named
    // "DynNV_12".
    if (const driver::Fb* block = getFb()) name = block->getDpId(*this).substr(0, 30);
    if (name.empty()) name = "DynNV_" + std::to_string(handle);
    // The last argument is true for any direction but DIR_IN, so DIR_INOUT is treated like an
    // output.
    host->createNv(handle, DriverBusInterface::getDpLength(*this), 0, name.c_str(),
                   cfg()->getDirection() != DriverDpCfgBase::DIR_IN);
}

void DriverDp::deleteDynamicNv(int32_t nvIndex)
{
    HostDevice* host = getHostDevice();
    // An index below 1 is ignored, which covers an unset handle of -1.
    if (host && nvIndex >= 1) host->deleteNv(nvIndex);
}

void DriverDp::updateDynamicNvLength()
{
    HostDevice* host = getHostDevice();
    // The length of a static variable belongs to the device's fixed interface and is not touched.
    if (host && !isStaticNv() && getHandle() >= 0) host->setNvLength(getHandle(), DriverBusInterface::getDpLength(*this));
}

// ---------------------------------------------------------------- bindings

void DriverDp::SetForward(const driver::Dp& destination, const BindingInfo& info)
{
    using schema::fragment::forward::target::Complex;
    auto* target = new Complex();
    target->setPropagate(Complex::P_DRIVER);
    target->addConnection();
    json::Value& connection = (*target->getConnection())();
    // A selector of its own only where an alias on the source carries the binding.
    if (info.selector != getNvIndex()) connection["selector"] = json::Value(info.selector);
    // A negative index means that no alias is used; the member is then left out instead of being
    // stored as -1.
    if (info.sourceAliasIndex >= 0) connection["sourceAliasIndex"] = json::Value(info.sourceAliasIndex);
    if (info.destinationAliasIndex >= 0) connection["destinationAliasIndex"] = json::Value(info.destinationAliasIndex);
    connection["addressType"] = json::Value(BindingList::addressTypeName(info.addressType));
    connection["addressIndex"] = json::Value(info.addressIndex);
    connection["serviceType"] = json::Value(BindingList::serviceTypeName(info.serviceType));
    // The raw pointer is handed over here and not deleted in this method.
    setConnection(destination, false, target);
    logForward();
}

void DriverDp::SetForward(const driver::Dp& destination)
{
    // A binding without details needs no connection record, so a plain target is enough.
    setConnection(destination, false, new schema::fragment::forward::target::Simple());
    logForward();
}

void DriverDp::logForward() const
{
    // Returns before the configuration is turned into text, so this costs next to nothing when
    // debug logging is off.
    if (Logger::_logLevel < Logger::DEBUG) return;
    json::Value cfgJson;
    if (const DriverDpCfgBase* c = cfg()) c->toJson(cfgJson);
    Logger::debug("SetForward: Dp: %s \nCfg:%s\n", base::LogText::excerpt(getReadableName()).c_str(),
                  base::LogText::excerpt(cfgJson.stringify(0)).c_str());
}

} // namespace lon_driver
} // namespace kest
