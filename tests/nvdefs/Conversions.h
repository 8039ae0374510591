#pragma once

#include "nvdefs/Fixtures.h"
#include "nvdefs/TypeId.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/base/Buffer.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include "kest/JsonTestText.h"
#include "kest/QuietLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

// The two sets of conversion options every value conversion is checked under: the
// manager's defaults, and what the LON driver sets (dynamic arrays, no cutting, the
// invalid keyword, several union members, network byte order).
enum class Settings { Defaults, LonDriver };

inline const char* settingsName(Settings settings)
{
    return settings == Settings::Defaults ? "defaults" : "LON driver";
}

inline void applySettings(nvdefs::TypeManager& manager, Settings settings)
{
    if (settings != Settings::LonDriver) return;
    manager.setUseDynamicArrays(true);
    manager.setAllowCuttingToMinMax(false);
    manager.setSupportInvalidKeyword(true);
    manager.setUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers);
    manager.setNetworkEndianess(base::BigEndian);
}

// A manager over the conversion fixtures with the settings applied.
inline std::unique_ptr<nvdefs::TypeManager> converterFor(Settings settings)
{
    std::unique_ptr<nvdefs::TypeManager> manager = managerFor("convert");
    applySettings(*manager, settings);
    return manager;
}

// A standard type of the fixtures by its name (SNVT_temp_p, SCPT_location).
inline nvdefs::TypeId stdType(const std::string& name)
{
    nvdefs::TypeId id;
    id.fromString(nvdefs::TypeId::StdPrefix + "/" + name);
    return id;
}

inline base::Buffer bytesOf(const std::string& hex)
{
    base::Buffer buffer;
    util::BinaryUtils::stringToBuffer(buffer, hex, 0);
    return buffer;
}

inline std::string hexOf(const base::Buffer& buffer)
{
    return util::BinaryUtils::toString(buffer, " ");
}

// The JSON text of a value, or "<failed>" when the conversion fails.
inline std::string toJsonText(nvdefs::TypeManager& manager, const nvdefs::TypeId& type, const std::string& raw)
{
    json::Value out;
    if (!manager.rawToJson(type, bytesOf(raw), out)) return "<failed>";
    return out.stringify();
}

// The hex pairs of a value, or "<failed>".
inline std::string toRawText(nvdefs::TypeManager& manager, const nvdefs::TypeId& type, const std::string& json)
{
    base::Buffer out;
    if (!manager.jsonToRaw(type, parse(json), out)) return "<failed>";
    return hexOf(out);
}

// One input of a fixture type and what a conversion gives for it under each set of options.
struct ConversionCase {
    const char* type;
    const char* input;
    const char* defaults;
    const char* lonDriver;
};

typedef std::function<std::string(nvdefs::TypeManager&, const nvdefs::TypeId&, const std::string&)> Conversion;

inline void expectUnderBothSettings(const std::vector<ConversionCase>& cases, const Conversion& convert,
                                    const std::function<void(nvdefs::TypeManager&)>& adjust = {})
{
    for (Settings settings : {Settings::Defaults, Settings::LonDriver}) {
        auto manager = converterFor(settings);
        if (adjust) adjust(*manager);
        for (const ConversionCase& c : cases) {
            SCOPED_TRACE(std::string(settingsName(settings)) + ": " + c.type + " " + c.input);
            QuietLog quiet;
            EXPECT_EQ(convert(*manager, stdType(c.type), c.input),
                      settings == Settings::Defaults ? c.defaults : c.lonDriver);
        }
    }
}

} // namespace testing
} // namespace kest
