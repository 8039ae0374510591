#pragma once

// What must hold for any bytes from the bus and any JSON value from the host that reach a
// LON data point, with its seeds and tokens: raw bytes read back as a buffer, or on a
// router's table as the ascending numbers of their set bits, which give the same bits
// again; a value of a LON type becomes exactly the type's bytes or nothing; a type
// property's value re-types its variable only to a type the type manager knows, with that
// type's length. The seeded fuzz test and the libFuzzer entry check the same. Needs the
// LON driver's code and the type files of tests/data.

#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "TestData.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/LonFuzzDriver.h"
#include "fuzz/FuzzSeeds.h"
#include "kest/base/Buffer.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include <string>
#include <string_view>

namespace kest {
namespace fuzz {

inline const FuzzInputs& lonDataPointInputs()
{
    static const FuzzInputs inputs{
        {R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})",
         R"({"type_program_ID":"00 00 00 00 00 00 00 00","type_scope":0,"type_index":81,"type_category":"NVT_CAT_VALUE"})",
         R"({"type_program_ID":"9FFFFF0000000000","type_scope":3,"type_index":5,"type_category":"NVT_CAT_NUL"})",
         R"({"type_program_ID":"../x","type_scope":9,"type_index":-1,"type_category":"NVT_CAT_VALUE"})",
         R"({"mode":1,"flow":300})", R"([0,2,15,255,256,-1])", R"("12 34")", R"(50.0)", R"(-1e9)", R"(null)",
         R"({"value":100.0,"state":1})", std::string("\x05\x80", 2), std::string("\xFF\x00\x01", 3)},
        {"\"type_program_ID\"", "\"type_scope\"", "\"type_index\"", "\"type_category\"", "\"NVT_CAT_VALUE\"",
         "\"NVT_CAT_NUL\"", "\"NVT_CAT_INITIAL\"", "\"9F FF FF 00 00 00 00 00\"", "\"mode\"", "\"flow\"", "{", "}",
         "[", "]", ":", ",", "null", "true", "-1", "255", "256"},
        std::string("{}[]:,\"0123456789-.abcdefAFtrunl _")};
    return inputs;
}

// The LON driver of the process with one device: a percentage, a type of a manufacturer's
// own, raw hex, a type property with its variable, and a router's forwarding table.
inline lon_driver::LonDriver& lonDataPointDriver()
{
    static lon_driver::LonDriver* driver = [] {
        lon_driver::LonDriver* d = newLonFuzzDriver("kest_lon_dp");
        d->getTypeManager().setBaseDir(kest::testing::testData("OXA_driver/nvdefs"));
        run(*d, R"({"method":"PUT","url":"/~/20","body":{"meta":{"id":20,"type":"/~/type/channel/LON/TP_FT-10"}}})");
        const std::string lon = "/~/type/value/LON/";
        run(*d, R"({"method":"PUT","url":"/~/5","body":{"meta":{"id":5,"type":"/~/type/dev/LON/field",)"
                R"("uniqueId":"0A 00 00 00 00 01","link":{"channel":"/~/20"}},"fb":{"f":{"meta":{"type":"/~/type/fb/t",)"
                R"("handle":0},"dp":{)"
                R"("pct":{"cfg":{"type":"/~/type/dpCfg","handle":0,"address":16,"valueType":")" +
                    lon + R"(0000000000000000-0/SNVT_lev_percent"}},)"
                R"("flow":{"cfg":{"type":"/~/type/dpCfg","handle":1,"address":17,"valueType":")" +
                    lon + R"(9FFFFF0000000000-3/UNVT_flow"}},)"
                R"("hex":{"cfg":{"type":"/~/type/dpCfg","handle":2,"address":18,"valueType":"/~/type/value/rawHex"}},)"
                R"("nvoVar":{"cfg":{"type":"/~/type/dpCfg","handle":3,"address":19}},)"
                R"("nciType":{"cfg":{"type":"/~/type/cpCfg","handle":4,"address":20,"relatesTo":"nvoVar","valueType":")" +
                    lon + R"(0000000000000000-0/SCPTnvType"}}}}}}})");
        run(*d, R"({"method":"PUT","url":"/~/8","body":{"meta":{"id":8,"type":"/~/type/dev/LON/RouterLt",)"
                R"("uniqueId":"0A 00 00 00 00 10","link":{"channel":"/~/20"},"address":{"routerSide":"Near"}},)"
                R"("fb":{"r":{"meta":{"type":"/~/type/fb/LON/routerTableConfig","handle":0},"dp":{)"
                R"("t1":{"cfg":{"type":"/~/type/dpCfg","handle":1,"address":1,"valueType":"array"}}}}}}})");
        drain(*d);
        return d;
    }();
    return *driver;
}

inline lon_driver::DriverDp* lonDataPoint(const std::string& uri)
{
    return dynamic_cast<lon_driver::DriverDp*>(lonDataPointDriver().getDp(base::Uri(uri)));
}

// The bytes as a router's table: what they read as, and what that writes back.
inline std::string routerTableFault(const base::Buffer& raw)
{
    lon_driver::DriverDp* table = lonDataPoint("/~/8/fb/r/dp/t1");
    if (!table) return "no router table";
    json::Value numbers;
    table->bufferToJson(raw, numbers);
    if (raw.getSize() == 0) return numbers.isBuffer() ? "" : "an empty table read as a list";
    if (!numbers.isArray()) return "a table read as " + numbers.stringify(0);
    int64_t last = -1;
    uint32_t bits = 0;
    for (const json::Value* n : numbers.getArray()) {
        if (!n || !n->isInteger() || n->asInt64() <= last || n->asInt64() >= int64_t(raw.getSize()) * 8)
            return "not the ascending bit numbers: " + numbers.stringify(0);
        last = n->asInt64();
        ++bits;
    }
    uint32_t set = 0;
    for (uint32_t i = 0; i < raw.getSize(); ++i) set += static_cast<uint32_t>(__builtin_popcount(raw[i]));
    if (set != bits) return "a bit missing or added: " + numbers.stringify(0);
    base::Buffer back;
    if (!table->convertToRaw(numbers, back) || back.getSize() != 32) return "the list writes no table";
    for (uint32_t i = 0; i < 32; ++i)
        if (back[i] != (i < raw.getSize() ? raw[i] : 0)) return "the table writes other bits";
    return "";
}

inline std::string lonDataPointFault(std::string_view input)
{
    lon_driver::LonDriver& driver = lonDataPointDriver();
    const base::Buffer raw(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));
    const std::string rawFault = routerTableFault(raw.getSize() > 32 ? base::Buffer(raw.getData(), 32) : raw);
    if (!rawFault.empty()) return rawFault;
    lon_driver::DriverDp* pct = lonDataPoint("/~/5/fb/f/dp/pct");
    lon_driver::DriverDp* flow = lonDataPoint("/~/5/fb/f/dp/flow");
    lon_driver::DriverDp* hex = lonDataPoint("/~/5/fb/f/dp/hex");
    lon_driver::DriverDp* variable = lonDataPoint("/~/5/fb/f/dp/nvoVar");
    lon_driver::DriverDp* property = lonDataPoint("/~/5/fb/f/dp/nciType");
    if (!pct || !flow || !hex || !variable || !property) return "a data point is missing";
    json::Value plain;
    hex->bufferToJson(raw, plain);
    if (!plain.isBuffer() || plain.asBuffer() != raw) return "the bytes do not read as themselves";

    json::Value value;
    json::Parser parser(&value);
    // What does not parse is no value from the host.
    if (parser.parse(std::string(input)) != json::Parser::Done) return "";
    nvdefs::TypeManager& types = driver.getTypeManager();
    for (lon_driver::DriverDp* dp : {pct, flow}) {
        base::Buffer out;
        const nvdefs::VarType* type = types.getVarType(types.toTypeId(dp->getValueType()));
        if (dp->convertToRaw(value, out) && (!type || out.getSize() != type->_size))
            return "a value of " + dp->getValueType() + " took " + std::to_string(out.getSize()) + " bytes";
    }
    base::Buffer out;
    hex->convertToRaw(value, out);

    // The type property, as the bus read it.
    schema::fragment::dp::DriverDpCfgBase* cfg = variable->cfgChangeable();
    if (!cfg) return "no configuration";
    cfg->clearValueType();
    cfg->setLength(2);
    driver.getMessageQueue()->push(
        new driver::BusCallbackMessage_valueReceived(property->getRID(), true, new json::Value(value), false));
    drain(driver);
    const std::string& typed = variable->getValueType();
    if (typed.empty()) return variable->getLength() == 2 ? "" : "the length changed without a type";
    const nvdefs::VarType* type = types.getVarType(types.toTypeId(typed));
    if (!type) return "re-typed to an unknown type " + typed;
    if (variable->getLength() != static_cast<int32_t>(type->_size)) return "the length is not the type's";
    return "";
}

} // namespace fuzz
} // namespace kest
