// libFuzzer entry for the value conversions between raw bytes and JSON; not part of the
// default build. The first input byte picks a type of the conversion fixtures, the second
// the options and the direction; the rest is the raw value or a JSON text.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc -Itests
//       tests/fuzz/ValueConversionFuzz.cpp -Lbuild/<dir>/src/nvdefs -Lbuild/<dir>/src/kest
//       -lnvdefs -lkest -o value_fuzz
//   LD_LIBRARY_PATH=build/<dir>/src/nvdefs:build/<dir>/src/kest ./value_fuzz -max_len=512
// Run it from the worktree, or name the fixture folder in KEST_NVDEFS_FIXTURES.
#include "kest/base/Buffer.h"
#include "kest/base/Logger.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/ValueOracle.h"
#include "nvdefs/VarType.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kest::nvdefs;

const std::vector<TypeId>& fixtureTypes(TypeManager& manager)
{
    static const std::vector<TypeId> ids = [&manager] {
        std::vector<TypeId> found = kest::testing::varTypesOf(manager, {TypeId::StdPrefix});
        if (found.empty()) std::abort(); // no fixtures: wrong working directory
        return found;
    }();
    return ids;
}

// The options of the second byte: dynamic arrays, cutting, the invalid keyword, several
// union members, the hex form of unions, the byte order; its top bit picks JSON input.
void configure(TypeManager& manager, uint8_t bits)
{
    manager.setUseDynamicArrays(bits & 1);
    manager.setAllowCuttingToMinMax(bits & 2);
    manager.setSupportInvalidKeyword(bits & 4);
    for (TypeManager::UnionModeBit bit : {TypeManager::UMB_SeveralMembers, TypeManager::UMB_Hex}) {
        const bool on = bit == TypeManager::UMB_SeveralMembers ? bits & 8 : bits & 16;
        if (on) manager.setUnionModeBit(bit);
        else manager.clearUnionModeBit(bit);
    }
    manager.setNetworkEndianess(bits & 32 ? kest::base::LittleEndian : kest::base::BigEndian);
    manager.setAllowMissingFields(bits & 64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kest::base::Logger::_logLevel = static_cast<kest::base::Logger::Level>(-1);
    if (size < 2) return 0;
    // one manager for the whole run: the fixture files are read once
    static TypeManager manager = [] {
        const char* fixtures = std::getenv("KEST_NVDEFS_FIXTURES");
        TypeManager loaded("LON");
        loaded.setBaseDir(fixtures ? fixtures : "tests/data/nvdefs/convert");
        return loaded;
    }();
    const std::vector<TypeId>& ids = fixtureTypes(manager);
    const TypeId& id = ids[data[0] % ids.size()];
    configure(manager, data[1]);
    const VarType* type = manager.getVarType(id);
    if (!type || !type->getRoot()) return 0;
    const uint32_t typeSize = kest::testing::valueSize(manager, *type);

    kest::json::Value json;
    kest::base::Buffer out;
    if (data[1] & 0x80) {
        kest::json::Parser parser(&json);
        const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
        if (parser.parse(text) != kest::json::Parser::Done) return 0;
        if (manager.jsonToRaw(id, json, out) && out.getSize() != typeSize) __builtin_trap();
        return 0;
    }
    const kest::base::Buffer raw(data + 2, static_cast<uint32_t>(size - 2));
    if (!manager.rawToJson(id, raw, json) || !manager.jsonToRaw(id, json, out)) return 0;
    if (out.getSize() != typeSize) __builtin_trap();
    if (manager.hasUnionModeBit(TypeManager::UMB_SeveralMembers) && kest::testing::hasUnion(manager, *type)) return 0;
    // what went through once converts to itself
    kest::json::Value again;
    if (!manager.rawToJson(id, out, again)) __builtin_trap();
    kest::base::Buffer fixed;
    if (!manager.jsonToRaw(id, again, fixed) || fixed != out) __builtin_trap();
    return 0;
}
