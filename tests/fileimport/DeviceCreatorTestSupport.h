/*
 * Points the DeviceCreator tests at their resource files and turns a built device into plain text
 * that can be compared line by line. The path helpers share one root folder, which also feeds the
 * type manager. The lookups answer null for a block, data point or property configuration that is
 * not there, so a test can assert first and read afterwards. What they return points to objects
 * reached through the device, so the device has to outlive it. A test usually compares the lines
 * of summary, and sideBySide lays out both lists when they differ.
 */
#pragma once

#include "TestData.h"
#include "fileimport/DeviceCreator.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "nvdefs/TypeManager.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// The builder's resource folder: XIF files below type/dev/LON, JSON templates below
// templates, hand-made types below nvdefs.
inline std::string builderResFolder()
{
    return testData("fileimport/res");
}

// The name includes the extension: "lamp.xif" becomes the resource folder plus
// "/type/dev/LON/lamp.xif".
inline std::string builderXif(const std::string& name)
{
    return builderResFolder() + "/type/dev/LON/" + name;
}

// A type manager of the LON driver word over the hand-made types.
inline std::unique_ptr<nvdefs::TypeManager> builderTypes()
{
    std::unique_ptr<nvdefs::TypeManager> manager(new nvdefs::TypeManager("LON"));
    // The base folder is set before the manager is handed out, so no caller can look up a type
    // without it. The caller owns the manager and passes a raw pointer to the creator.
    manager->setBaseDir(builderResFolder() + "/nvdefs");
    return manager;
}

// Opens the builder's steps to the tests.
class TestCreator : public fileimport::DeviceCreator {
public:
    using DeviceCreator::DeviceCreator;
    using DeviceCreator::addDpToFb;
    using DeviceCreator::addVirtualFb;
    using DeviceCreator::CpGrammar;
    using DeviceCreator::decodeValue;
    using DeviceCreator::getDeviceFromImporter;
    using DeviceCreator::GetFbsFromSelfdoc;
    using DeviceCreator::GetIdRange;
    using DeviceCreator::GetNumber;
    using DeviceCreator::IdList;
    using DeviceCreator::ParseCpGrammar;
    using DeviceCreator::TextCursor;
};

// Keys come in the iteration order of the container, so comparing the result with a list checks
// the order as well as the names.
inline std::vector<std::string> keysOf(const schema::Device& device)
{
    std::vector<std::string> keys;
    for (const auto& entry : device.getFb()) keys.push_back(entry.first);
    return keys;
}

inline std::vector<std::string> keysOf(const schema::fragment::DeviceFb& fb)
{
    std::vector<std::string> keys;
    for (const auto& entry : fb.getDp()) keys.push_back(entry.first);
    return keys;
}

inline const schema::fragment::DeviceFb* fbOf(const schema::Device& device, const std::string& key)
{
    auto it = device.getFb().find(key);
    return it != device.getFb().end() ? it->second : nullptr;
}

// Null means that either the block or the data point is missing; call fbOf first where a test must
// tell the two apart.
inline const schema::fragment::DeviceDp* dpOf(const schema::Device& device, const std::string& fb,
                                               const std::string& key)
{
    const schema::fragment::DeviceFb* block = fbOf(device, fb);
    if (!block) return nullptr;
    auto it = block->getDp().find(key);
    return it != block->getDp().end() ? it->second : nullptr;
}

// Null for an ordinary data point: the cast succeeds only if the configuration really is a
// DriverCpCfg.
inline const schema::fragment::dp::cfg::DriverCpCfg* cpCfgOf(const schema::fragment::DeviceDp& dp)
{
    return dynamic_cast<const schema::fragment::dp::cfg::DriverCpCfg*>(&dp.getCfg());
}

inline std::string textOr(const std::string* text, const std::string& none = "<none>")
{
    return text ? *text : none;
}

// One line per block and per data point, with what the builder sets; value and
// default only when asked for (typed ones depend on the value conversions).
inline std::vector<std::string> summary(const schema::Device& device, bool withValues)
{
    using schema::fragment::dp::DriverDpCfgBase;
    std::vector<std::string> lines;
    for (const auto& fbEntry : device.getFb()) {
        const schema::fragment::DeviceFb::Meta& meta = fbEntry.second->getMeta();
        lines.push_back("fb " + fbEntry.first + ": handle=" + std::to_string(meta.getHandle()) +
                        " label=" + textOr(meta.getLabel()) + " type=" + meta.getType() +
                        " description=" + textOr(meta.getDescription()));
        for (const auto& dpEntry : fbEntry.second->getDp()) {
            const schema::fragment::DeviceDp& dp = *dpEntry.second;
            const DriverDpCfgBase& cfg = dp.getCfg();
            // The address goes through JSON because it has two shapes: a number such as 16383 for
            // an NV, and an object such as {"fileIndex":3,"fileOffset":0} for a property in a
            // value file.
            json::Value address;
            cfg.getAddress().toJson(address);
            std::string line = "  " + dpEntry.first + ": " + (cfg.isCp() ? "cp" : "dp") +
                               " label=" + textOr(cfg.getLabel()) + " handle=" + std::to_string(cfg.getHandle()) +
                               " address=" + address.stringify() +
                               " dir=" + DriverDpCfgBase::toString(cfg.getDirection()) +
                               " length=" + std::to_string(cfg.getLength()) +
                               " dyn=" + DriverDpCfgBase::toString(cfg.getDynamicType()) +
                               " persistent=" + (cfg.getPersistent() ? "1" : "0") +
                               " valueType=" + textOr(cfg.getValueType());
            if (cfg.hasUnit()) line += " unit=" + *cfg.getUnit();
            if (cfg.hasHidden()) line += std::string(" hidden=") + (cfg.getHidden() ? "1" : "0");
            // An empty description is left out like a missing one, so the summary does not tell
            // these two apart.
            if (cfg.hasDescription() && !cfg.getDescription()->empty())
                line += " description='" + *cfg.getDescription() + "'";
            if (const schema::fragment::dp::cfg::DriverCpCfg* cp = cpCfgOf(dp)) {
                // Apart from relatesTo, these marks show only that the member is set, not which
                // value it has.
                if (cp->hasRelatesTo()) line += " relatesTo=" + *cp->getRelatesTo();
                if (cp->hasConstant()) line += " constant";
                if (cp->hasDeviceSpecific()) line += " deviceSpecific";
                if (cp->hasManufacturerOnly()) line += " manufacturerOnly";
                if (cp->hasDisableFb()) line += " disableFb";
                if (cp->hasOfflineDevice()) line += " offlineDevice";
                if (cp->hasRequireReset()) line += " requireReset";
            }
            if (withValues) {
                line += " default=" + (cfg.getDefault() ? cfg.getDefault()->stringify() : std::string("<none>"));
                const json::Value* value = dp.getDat().getValue();
                line += " value=" + (value ? value->stringify() : std::string("<none>"));
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Lines of two summaries side by side, for a readable failure.
inline std::string sideBySide(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
{
    std::string text;
    // Runs to the longer list, so surplus lines on either side show up against "<missing>". Lines
    // are paired by position: one line too many in the middle marks the following ones as
    // different too.
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string e = i < expected.size() ? expected[i] : "<missing>";
        const std::string a = i < actual.size() ? actual[i] : "<missing>";
        text += (e == a ? "   " : "!! ") + a + "\n";
        if (e != a) text += "   expected: " + e + "\n";
    }
    return text;
}

} // namespace testing
} // namespace kest
