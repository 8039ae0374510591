/*
 * Drives rawToJson and jsonToRaw with seeded random input and checks properties rather than fixed
 * results. The first test sends random bytes to JSON and back for every fixture type, then feeds
 * mutated copies of the decoded values to jsonToRaw. The second mutates JSON texts and converts
 * whatever still parses. A refused conversion is not a failure; only the output of an accepted one
 * is checked, mainly for its size. Counters at the end make sure that enough inputs were accepted
 * for those checks to have run.
 */
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/QuietLog.h"
#include "nvdefs/Conversions.h"
#include "nvdefs/TextMutator.h"
#include "nvdefs/ValueOracle.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using kest::base::Buffer;
using kest::json::Value;
using kest::nvdefs::TypeId;
using kest::nvdefs::TypeManager;
using kest::nvdefs::VarType;

namespace {

// One fixture folder and the prefixes whose NV and CP types are to be converted.
struct Scenario {
    const char* folder;
    std::vector<std::string> prefixes;
};

const std::vector<Scenario> scenarios = {
    {"convert", {TypeId::StdPrefix}},
    {"types", {TypeId::StdPrefix, "9FFFFF0000000000-3", "9FFFFF0500400100-5"}},
};

// The types whose every byte has a JSON form: with cutting off, any raw value they
// take back comes out as the same bytes.
const std::set<std::string> exactTypes = {
    "_temp_p",   "_tenths",      "_lev_percent", "_offset_temp", "_u8",          "_s8",         "_count",
    "_s16_invalid", "_quad",     "_s32",         "_real",        "_double",      "_mode",       "_switch",
    "_bytes",    "_char",        "_choice",      "_union_bytes", "_union_nested", "_time_stamp", "_temp_points",
    "_record",   "_order",       "_maxSendTime", "_location",
};

// The test loops from Defaults to LittleEndianLoose by number, so a new option set must be placed
// between these two to be run.
enum Options { Defaults, LonDriver, LonDriverHex, LittleEndianLoose };

void configure(TypeManager& manager, int options)
{
    // Both LonDriver variants share these settings; LonDriverHex then adds only the union bit, so
    // a difference between the two comes from hex unions.
    if (options != Defaults && options != LittleEndianLoose)
        kest::testing::applySettings(manager, kest::testing::Settings::LonDriver);
    if (options == LonDriverHex) manager.setUnionModeBit(TypeManager::UMB_Hex);
    if (options == LittleEndianLoose) {
        manager.setNetworkEndianess(kest::base::LittleEndian);
        manager.setAllowMissingFields(true);
        manager.setAllowUndefinedFields(true);
        manager.setUseDynamicArrays(true);
    }
}

// Source of repeatable input. The C++ standard fixes the output of mt19937 for a given seed, and
// reducing it by remainder keeps the numbers the same with every library, which the standard
// distributions do not promise.
class Random {
public:
    explicit Random(uint32_t seed) : _rng(seed) {}
    // Zero must be caught because a remainder by zero is undefined. In that case no number is
    // drawn from the engine.
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(_rng() % n) : 0; }

    // Read as a signed byte these are 0, -1, 127 and -128.
    static constexpr uint8_t boundaries[4] = {0x00, 0xFF, 0x7F, 0x80};

    // Raw bytes that often hold small and boundary values, so that many of them convert back.
    Buffer bytes(uint32_t size)
    {
        Buffer out;
        // One buffer in five gets a length from 0 to size + 3, to try short and overlong values;
        // for a 2-byte type that is 0 to 5 bytes.
        const uint32_t n = below(5) == 0 ? below(size + 4) : size;
        for (uint32_t i = 0; i < n; ++i) {
            // Of the eight picks, 0 to 3 give a byte from 0 to 12, 4 and 5 a boundary byte, and 6
            // and 7 keep the fully random one.
            const uint32_t pick = below(8);
            uint8_t b = static_cast<uint8_t>(_rng());
            if (pick < 4) b = static_cast<uint8_t>(below(13));
            else if (pick < 6) b = boundaries[below(4)];
            out.append(b);
        }
        return out;
    }

    Value scalar()
    {
        switch (below(12)) {
        case 0: return Value(static_cast<int64_t>(below(300)) - 40);
        // The shift runs from 20 to 62. A bit more would reach the sign bit of int64_t.
        case 1: return Value(static_cast<int64_t>(1) << (20 + below(43)));
        case 2: return Value(-static_cast<int64_t>(below(1u << 31)) * 4096);
        // Steps of 1/64 are exact in binary; the range is -300 to 1262.484375.
        case 3: return Value(static_cast<double>(below(100000)) / 64.0 - 300.0);
        case 4: return Value(below(2) ? 1e300 : -0.0);
        case 5: return Value("invalid");
        case 6: return Value(below(2) ? "MODE_ON" : "CHAR_SET_UTF16");
        case 7: return Value(below(2) ? "0A 0B 0C 0D 0E 0F 10 11 12" : "-7");
        case 8: return Value(below(2) ? "text \xC3\xA9\xE4\xB8\xAD" : "");
        case 9: return Value(below(2) == 0);
        // Picks 10 and 11 both land here, so one scalar in six is a default-constructed Value.
        default: return Value();
        }
    }

    // A copy of v with some of its parts replaced, dropped or added.
    Value mutate(const Value& v, int depth = 0)
    {
        // The root is replaced once in 12 calls and inner parts once in 6, so most results keep
        // the outer shape of the type and get past the first checks.
        if (below(depth == 0 ? 12 : 6) == 0) return below(4) == 0 ? container(depth) : scalar();
        if (v.isObject()) {
            Value out(kest::json::JT_Object);
            for (const auto& property : v.getPropertyMap()) {
                // Leaving a property out tests missing fields, and "extra" below tests undefined
                // ones; LittleEndianLoose allows both.
                if (below(10) == 0) continue;
                out[property.first] = mutate(property.second, depth + 1);
            }
            if (below(10) == 0) out["extra"] = scalar();
            return out;
        }
        if (v.isArray()) {
            Value out(kest::json::JT_Array);
            for (size_t i = 0; i < v.getSize(); ++i)
                if (below(10) != 0) out.append(mutate(v[i], depth + 1));
            for (uint32_t extra = below(4) == 0 ? below(12) : 0; extra > 0; --extra) out.append(scalar());
            return out;
        }
        return v;
    }

    Value container(int depth)
    {
        Value out(below(2) ? kest::json::JT_Array : kest::json::JT_Object);
        for (uint32_t n = below(6); n > 0; --n) {
            // The depth limit ends the recursion: a container started at depth 0 can hold others
            // down to depth 2, and from there on only scalars.
            Value part = depth < 2 && below(3) == 0 ? container(depth + 1) : scalar();
            if (out.isArray()) out.append(std::move(part));
            else out[below(2) ? "data" : "u"] = std::move(part);
        }
        return out;
    }

private:
    std::mt19937 _rng;
};

// The bytes of a raw value as the type holds them: cut or zero-padded to its size.
Buffer normalised(const Buffer& raw, uint32_t size)
{
    Buffer out = raw;
    out.setSize(size);
    return out;
}

// Random raw values through rawToJson and back, and mutated JSON through jsonToRaw, for
// every fixture type under four sets of options: no crash, no value longer or shorter
// than its type, a value that went through once is a fixed point, and the types that can
// represent all their bytes give them back unchanged.
TEST(ValueConversionFuzz, EveryFixtureTypeBothDirections)
{
    kest::testing::QuietLog quiet;
    // All types and options draw from this one sequence, so adding a fixture type changes the
    // input of everything that runs after it.
    Random random(20261226u);
    size_t types = 0;
    size_t roundTrips = 0;
    size_t exact = 0;
    size_t jsonAccepted = 0;
    for (const Scenario& scenario : scenarios) {
        for (int options = Defaults; options <= LittleEndianLoose; ++options) {
            auto manager = kest::testing::managerFor(scenario.folder);
            configure(*manager, options);
            // Cutting to minimum and maximum may change an out-of-range value, so exact bytes can
            // only be demanded when it is off.
            const bool noCutting = !manager->isAllowCuttingToMinMax();
            const bool severalUnionMembers = manager->hasUnionModeBit(TypeManager::UMB_SeveralMembers);
            for (const TypeId& id : kest::testing::varTypesOf(*manager, scenario.prefixes)) {
                SCOPED_TRACE(std::string(scenario.folder) + " " + id.toString() + " options " + std::to_string(options));
                const VarType* type = manager->getVarType(id);
                ASSERT_NE(type, nullptr);
                // Without a member tree there is nothing to convert, and valueSize and hasUnion
                // both dereference the root.
                if (!type->getRoot()) continue;
                ++types;
                const uint32_t size = kest::testing::valueSize(*manager, *type);
                std::vector<Value> decoded;
                for (int i = 0; i < 16; ++i) {
                    const Buffer raw = random.bytes(size);
                    Value json;
                    if (!manager->rawToJson(id, raw, json)) continue;
                    decoded.push_back(json);
                    Buffer back;
                    if (!manager->jsonToRaw(id, json, back)) continue;
                    ++roundTrips;
                    ASSERT_EQ(back.getSize(), size) << kest::testing::hexOf(raw);
                    Value again;
                    ASSERT_TRUE(manager->rawToJson(id, back, again));
                    if (!severalUnionMembers || !kest::testing::hasUnion(*manager, *type)) {
                        Buffer fixed;
                        ASSERT_TRUE(manager->jsonToRaw(id, again, fixed)) << again.stringify();
                        // The comparison is with back, not raw: the first trip may change the
                        // bytes, for instance by cutting an overlong buffer, but a second trip
                        // must change nothing more.
                        ASSERT_EQ(kest::testing::hexOf(fixed), kest::testing::hexOf(back)) << json.stringify();
                    }
                    // NaN reads as null in the text and has no single byte form; a hex union
                    // beyond a short value reads as empty
                    if (noCutting && scenario.folder == std::string("convert") && exactTypes.count(id.getId()) &&
                        raw.getSize() >= size && json.stringify().find("null") == std::string::npos) {
                        ++exact;
                        // raw can be up to 3 bytes too long here, so it is cut to the type's size
                        // before comparing.
                        ASSERT_EQ(kest::testing::hexOf(back), kest::testing::hexOf(normalised(raw, size)))
                            << json.stringify();
                    }
                }
                // If no raw value was decoded, one default Value keeps the list from being empty,
                // since the index below would otherwise point past its end.
                if (decoded.empty()) decoded.emplace_back();
                for (int i = 0; i < 16; ++i) {
                    const Value json = random.mutate(decoded[random.below(static_cast<uint32_t>(decoded.size()))]);
                    // The buffer starts with two bytes in it, so a conversion that appended
                    // instead of replacing would fail the size check.
                    Buffer out = kest::testing::bytesOf("AA BB");
                    if (!manager->jsonToRaw(id, json, out)) continue;
                    ++jsonAccepted;
                    ASSERT_EQ(out.getSize(), size) << json.stringify();
                }
            }
        }
    }
    // A type counts once for each option set, not once overall.
    EXPECT_GT(types, 200u);
    // enough inputs must get through for the checks to mean something
    EXPECT_GT(roundTrips, 2500u);
    EXPECT_GT(exact, 400u);
    EXPECT_GT(jsonAccepted, 1500u);
}

// JSON texts mutated at the byte level, as a host might send them, through jsonToRaw.
TEST(ValueConversionFuzz, MutatedJsonTexts)
{
    kest::testing::QuietLog quiet;
    auto manager = kest::testing::converterFor(kest::testing::Settings::LonDriver);
    const std::vector<TypeId> ids = kest::testing::varTypesOf(*manager, {TypeId::StdPrefix});
    const std::vector<std::string> seeds = {
        R"({"time":{"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9},"temp":-1,"humidity":50,)"
        R"("alarm":1,"level":5,"trend":-2,"mode":"MODE_AUTO","setpoints":[1,2,3,4,5],"flow":1.5,"count":513,"status":255})",
        R"({"sel":1,"u":{"a":258}})", R"({"count":3,"data":"0A0B0C"})", R"({"n":2,"words":[1,2],"tail":9})",
        R"({"char_set":"CHAR_SET_UTF16","text":"ab"})", R"({"points":[1.5,-2,"invalid"]})", "21.5", "\"MODE_ON\"",
        R"({"outer":{"q":1,"inner":{"w":2}},"after":7})", R"({"low":-1,"high":31,"full":-128,"scaled":35})"};
    const std::vector<std::string> tokens = {"{", "}", "[", "]", ",", ":", "\"invalid\"", "1e309", "-0", "null",
                                             "\"data\"", "4294967296", "[[[[", "\"\\u0000\"", "0.5", "\"u\":"};
    kest::testing::TextMutator mutator(20261227u, seeds, tokens, 4096);
    size_t parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = mutator.next();
        Value json;
        kest::json::Parser parser(&json);
        // Text that does not parse completely is dropped here, as this test is about the
        // conversion and not the parser.
        if (parser.parse(text) != kest::json::Parser::Done) continue;
        ++parsed;
        // The type is chosen without regard to the seed the text came from, so well-formed JSON
        // also meets types it was not meant for.
        const TypeId& id = ids[mutator.random(static_cast<uint32_t>(ids.size()))];
        Buffer out;
        if (manager->jsonToRaw(id, json, out)) {
            const VarType* type = manager->getVarType(id);
            ASSERT_EQ(out.getSize(), kest::testing::valueSize(*manager, *type)) << text;
        }
    }
    // Guards against mutations so destructive that hardly any of the 3000 texts would reach the
    // conversion.
    EXPECT_GT(parsed, 500u);
}

} // namespace
