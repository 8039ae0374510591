// Value conversions of the type manager in both directions: a 2-byte scaled scalar (target
// at least 1,000,000 conversions per second) and a 30-byte structure of nested structure,
// scaled scalars, bit fields, an enumeration, an array and a float (target at least
// 200,000). Side by side: the same work written out by hand for these two types, the floor
// any table-driven conversion stands on.
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/base/Buffer.h"
#include "kest/base/Logger.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include "BenchTempFolder.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Written to enums.xml, the name by which the mode member of SNVT_record refers to mode_t. The
// hand-written converters repeat the values 0, 1 and 2 and must be changed along with them.
const char* const enumsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ldrf xmlns="urn:kest:nvdefs:resources" version="1">
  <items>
    <enumt id="mode_t" idx="1">
      <members>
        <e-member id="MODE_NUL"><value>-1</value></e-member>
        <e-member id="MODE_OFF"><value>0</value></e-member>
        <e-member id="MODE_ON"><value>1</value></e-member>
        <e-member id="MODE_AUTO"><value>2</value></e-member>
      </members>
    </enumt>
  </items>
</ldrf>
)";

// The members of SNVT_record add up to its 30 bytes: time 7, temp 2, humidity 2, the three bit
// fields 1 together, mode 1, setpoints 5 * 2 = 10, flow 4, count 2, status 1. The fixed offsets in
// the hand-written structure converters follow this order, so a member added, moved or resized
// here means changing them too.
const char* const nvsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<ldrf xmlns="urn:kest:nvdefs:resources" version="1">
  <items>
    <nvt id="SNVT_temp_p" idx="105">
      <size>2</size>
      <scalar><nc-type>signed long</nc-type><scaling><a>1</a><b>-2</b><c>0</c></scaling><min>-27317</min><max>32766</max><invalid>32767</invalid></scalar>
    </nvt>
    <nvt id="SNVT_time_stamp" idx="84">
      <size>7</size>
      <aggregate cat="struct">
        <members>
          <member><scalar><nc-type>unsigned long</nc-type><max>3000</max></scalar><p-name>year</p-name></member>
          <member><scalar><nc-type>unsigned char</nc-type><max>12</max></scalar><p-name>month</p-name></member>
          <member><scalar><nc-type>unsigned char</nc-type><max>31</max></scalar><p-name>day</p-name></member>
          <member><scalar><nc-type>unsigned char</nc-type><max>23</max></scalar><p-name>hour</p-name></member>
          <member><scalar><nc-type>unsigned char</nc-type><max>59</max></scalar><p-name>minute</p-name></member>
          <member><scalar><nc-type>unsigned char</nc-type><max>59</max></scalar><p-name>second</p-name></member>
        </members>
      </aggregate>
    </nvt>
    <nvt id="SNVT_record" idx="523">
      <size>30</size>
      <aggregate cat="struct">
        <members>
          <member><ref href="urn:kest:nvdefs:types/0000000000000000-0/nvs.xml#SNVT_time_stamp">SNVT_time_stamp</ref><p-name>time</p-name></member>
          <member><scalar><nc-type>signed long</nc-type><scaling><a>1</a><b>-2</b><c>0</c></scaling><invalid>32767</invalid></scalar><p-name>temp</p-name></member>
          <member><scalar><nc-type>unsigned long</nc-type><scaling><a>1</a><b>-2</b><c>0</c></scaling><max>10000</max></scalar><p-name>humidity</p-name></member>
          <member><bitfield><offset>0</offset><width>1</width></bitfield><p-name>alarm</p-name></member>
          <member><bitfield><offset>1</offset><width>3</width></bitfield><p-name>level</p-name></member>
          <member><bitfield><offset>4</offset><width>4</width><signed>yes</signed></bitfield><p-name>trend</p-name></member>
          <member><enum><ref href="urn:kest:nvdefs:types/0000000000000000-0/enums.xml#mode_t">mode_t</ref></enum><p-name>mode</p-name></member>
          <member><scalar><nc-type>signed long</nc-type><scaling><a>1</a><b>-1</b><c>0</c></scaling><array-size>5</array-size></scalar><p-name>setpoints</p-name></member>
          <member><float><nc-type>float</nc-type></float><p-name>flow</p-name></member>
          <member><scalar><nc-type>unsigned long</nc-type></scalar><p-name>count</p-name></member>
          <member><scalar><nc-type>unsigned char</nc-type></scalar><p-name>status</p-name></member>
        </members>
      </aggregate>
    </nvt>
  </items>
</ldrf>
)";

// The three literals are joined by the compiler into one text, which is why the first two end in a
// comma. The numbers exercise the layout: -2 needs the sign of the 4-bit trend, and 513 is 0x0201,
// whose two bytes differ, so swapped bytes would show.
const char* const recordJson =
    R"({"time":{"year":2024,"month":5,"day":6,"hour":7,"minute":8,"second":9},"temp":21.37,"humidity":45.5,)"
    R"("alarm":1,"level":5,"trend":-2,"mode":"MODE_AUTO","setpoints":[19.5,20.0,20.5,21.0,21.5],"flow":1.25,)"
    R"("count":513,"status":255})";

// Prepares what the benchmarks share: the manager over the two written type files, both type ids,
// the parsed record and the raw form of each value. _scratch has to be declared before _base,
// which is initialised from its path.
class Fixture {
public:
    Fixture() : _scratch("nvdefs_convert_bench"), _base(_scratch.path())
    {
        kest::base::Logger::_logLevel = kest::base::Logger::ERROR;
        const std::string folder = _base + "/0000000000000000-0";
        std::filesystem::create_directories(folder);
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before the manager is pointed at the folder.
        std::ofstream(folder + "/enums.xml", std::ios::binary) << enumsXml;
        std::ofstream(folder + "/nvs.xml", std::ios::binary) << nvsXml;
        manager.reset(new kest::nvdefs::TypeManager("LON"));
        manager->setBaseDir(_base);
        manager->setSupportInvalidKeyword(true);
        manager->setUnionModeBit(kest::nvdefs::TypeManager::UMB_SeveralMembers);
        scalar.fromString("0000000000000000-0/SNVT_temp_p");
        record.fromString("0000000000000000-0/SNVT_record");
        kest::json::Parser parser(&recordValue);
        if (parser.parse(recordJson) != kest::json::Parser::Done) std::abort();
        // A failed setup ends the program, as timings over a wrong record would mean nothing. The
        // size check also protects the hand-written decoder, which reads bytes 0 to 29 of this
        // buffer without looking at its size.
        if (!manager->jsonToRaw(record, recordValue, recordRaw) || recordRaw.getSize() != 30) std::abort();
        // 21.37 in steps of 0.01 is 2137, or 0x0859, which the hand-written decoder expects as the
        // bytes 08 59.
        if (!manager->jsonToRaw(scalar, kest::json::Value(21.37), scalarRaw)) std::abort();
    }
    std::unique_ptr<kest::nvdefs::TypeManager> manager;
    kest::nvdefs::TypeId scalar;
    kest::nvdefs::TypeId record;
    kest::json::Value recordValue;
    kest::base::Buffer recordRaw;
    kest::base::Buffer scalarRaw;

private:
    const kest::bench::TempFolder _scratch;
    const std::string _base;
};

// The benchmarks call this ahead of their loops, so writing the files and the first conversions
// stay out of the measured time.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_JsonToRawScaledScalar(benchmark::State& state)
{
    Fixture& f = fixture();
    const kest::json::Value value(21.37);
    kest::base::Buffer out;
    for (auto _ : state) {
        if (!f.manager->jsonToRaw(f.scalar, value, out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.getData());
    }
    // One conversion per iteration, so the items per second reported are the conversions per
    // second in which the target is given.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonToRawScaledScalar);

void BM_RawToJsonScaledScalar(benchmark::State& state)
{
    Fixture& f = fixture();
    kest::json::Value out;
    for (auto _ : state) {
        // The raw bytes were made by the fixture, so only the decoding is timed.
        if (!f.manager->rawToJson(f.scalar, f.scalarRaw, out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawToJsonScaledScalar);

void BM_JsonToRaw30ByteStructure(benchmark::State& state)
{
    Fixture& f = fixture();
    kest::base::Buffer out;
    for (auto _ : state) {
        if (!f.manager->jsonToRaw(f.record, f.recordValue, out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.getData());
    }
    // The whole record counts as one item, not each of its 11 top-level members.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonToRaw30ByteStructure);

void BM_RawToJson30ByteStructure(benchmark::State& state)
{
    Fixture& f = fixture();
    kest::json::Value out;
    for (auto _ : state) {
        if (!f.manager->rawToJson(f.record, f.recordRaw, out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawToJson30ByteStructure);

// The same two types converted by code written for them alone.

void BM_HandWrittenJsonToRawScalar(benchmark::State& state)
{
    const kest::json::Value value(21.37);
    kest::base::Buffer out;
    for (auto _ : state) {
        // Adding 0.5 before floor rounds to the nearest step. The quotient may come out slightly
        // below 2137, and floor alone would then give 2136. The input is a constant that fits 16
        // bits, so no range is checked.
        const double raw = std::floor(value.asDouble() / 0.01 + 0.5);
        const int16_t v = static_cast<int16_t>(std::lround(raw));
        // The buffer is reused, and without emptying it each round would append two more bytes.
        out.setSize(0);
        // High byte first: 2137 is 0x0859 and gives 08, then 59. The cast to unsigned makes the
        // shift work on the plain bit pattern for negative values as well.
        out.append(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)).append(static_cast<uint8_t>(v & 0xFF));
        benchmark::DoNotOptimize(out.getData());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenJsonToRawScalar);

void BM_HandWrittenRawToJsonScalar(benchmark::State& state)
{
    Fixture& f = fixture();
    kest::json::Value out;
    for (auto _ : state) {
        const uint8_t* p = f.scalarRaw.getData();
        // The cast to int16_t brings back the sign: the bytes FF FF become -1 instead of 65535.
        const int16_t raw = static_cast<int16_t>((p[0] << 8) | p[1]);
        out.clear();
        // 32767 is the raw value that SNVT_temp_p declares as invalid, so it becomes a word and
        // not the temperature 327.67.
        if (raw == 32767) out.setValue("invalid");
        else out.setValue(0.01 * raw);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenRawToJsonScalar);

// Gives the unsigned value; callers with a signed member cast the result to int16_t themselves.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Keeps the low 16 bits, high byte first, so negative numbers come out in two's complement: -200
// is stored as FF 38. The 64-bit parameter takes results of lround and asInt64 without a cast.
void put16(uint8_t* p, int64_t v)
{
    p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

void BM_HandWrittenJsonToRawStructure(benchmark::State& state)
{
    Fixture& f = fixture();
    const kest::json::Value& v = f.recordValue;
    kest::base::Buffer out;
    for (auto _ : state) {
        out.setSize(0);
        out.setSize(30);
        // Fetched after the resizing, which may move the storage. The lines below write all 30
        // bytes, so the result does not depend on what setSize leaves in them.
        uint8_t* p = out.getData();
        const kest::json::Value& time = v["time"];
        put16(p, time["year"].asInt64());
        p[2] = time["month"].asUint8();
        p[3] = time["day"].asUint8();
        p[4] = time["hour"].asUint8();
        p[5] = time["minute"].asUint8();
        p[6] = time["second"].asUint8();
        // Times 100 undoes the 0.01 step: 21.37 becomes 2137, and the humidity 45.5 becomes 4550.
        // lround absorbs the small error of the multiplication.
        put16(p + 7, std::lround(v["temp"].asDouble() * 100));
        put16(p + 9, std::lround(v["humidity"].asDouble() * 100));
        // Bit field offsets count from the top bit, so alarm at offset 0 lands in bit 7, level in
        // bits 6 to 4 and trend in bits 3 to 0. The mask is needed because -2 has all its upper
        // bits set and would overwrite the other two. For the fixture: 0x80 | 0x50 | 0x0E = 0xDE.
        p[11] = static_cast<uint8_t>((v["alarm"].asInt64() << 7) | (v["level"].asInt64() << 4) |
                                     (v["trend"].asInt64() & 0x0F));
        const std::string& mode = v["mode"].asString();
        p[12] = mode == "MODE_AUTO" ? 2 : mode == "MODE_ON" ? 1 : 0;
        const kest::json::Value& setpoints = v["setpoints"];
        // These have one decimal, hence the factor 10: 19.5 is stored as 195 at offset 13, and the
        // fifth value ends at offset 22.
        for (size_t i = 0; i < 5; ++i) put16(p + 13 + 2 * i, std::lround(setpoints[i].asDouble() * 10));
        const float flow = v["flow"].asFloat();
        uint32_t bits;
        // Copying the bytes is the defined way to get at the bit pattern of a float; 1.25 gives
        // 0x3FA00000.
        std::memcpy(&bits, &flow, 4);
        // Shifting from the top byte down gives 3F A0 00 00 whatever the byte order of the host.
        for (int i = 0; i < 4; ++i) p[23 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
        put16(p + 27, v["count"].asInt64());
        p[29] = v["status"].asUint8();
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenJsonToRawStructure);

void BM_HandWrittenRawToJsonStructure(benchmark::State& state)
{
    Fixture& f = fixture();
    // Taken once, since nothing changes recordRaw while the loop runs.
    const uint8_t* p = f.recordRaw.getData();
    kest::json::Value out;
    for (auto _ : state) {
        out.clear();
        // This reference is used up before the next member is added to out, so it does not matter
        // whether adding one moves the others. The same holds for setpoints below.
        kest::json::Value& time = out["time"];
        time["year"] = kest::json::Value(static_cast<int64_t>(be16(p)));
        time["month"] = kest::json::Value(p[2]);
        time["day"] = kest::json::Value(p[3]);
        time["hour"] = kest::json::Value(p[4]);
        time["minute"] = kest::json::Value(p[5]);
        time["second"] = kest::json::Value(p[6]);
        // temp is signed and needs the cast; humidity is unsigned and goes without it.
        out["temp"] = kest::json::Value(0.01 * static_cast<int16_t>(be16(p + 7)));
        out["humidity"] = kest::json::Value(0.01 * be16(p + 9));
        out["alarm"] = kest::json::Value(p[11] >> 7);
        out["level"] = kest::json::Value((p[11] >> 4) & 7);
        // Bit 3 is the sign of the 4-bit field. The fixture's byte 0xDE has 14 in its low half,
        // and 14 - 16 = -2. From the same byte come alarm 1 and level 5.
        out["trend"] = kest::json::Value((p[11] & 8) ? (p[11] & 0x0F) - 16 : (p[11] & 0x0F));
        out["mode"] = kest::json::Value(p[12] == 2 ? "MODE_AUTO" : p[12] == 1 ? "MODE_ON" : "MODE_OFF");
        kest::json::Value& setpoints = out["setpoints"];
        for (size_t i = 0; i < 5; ++i) setpoints[i] = kest::json::Value(0.1 * static_cast<int16_t>(be16(p + 13 + 2 * i)));
        // Each byte is widened before its shift, because a value of 0x80 or more moved up by 24
        // would not fit a signed int.
        const uint32_t bits = (uint32_t(p[23]) << 24) | (uint32_t(p[24]) << 16) | (uint32_t(p[25]) << 8) | p[26];
        float flow;
        std::memcpy(&flow, &bits, 4);
        out["flow"] = kest::json::Value(static_cast<double>(flow));
        out["count"] = kest::json::Value(static_cast<int64_t>(be16(p + 27)));
        out["status"] = kest::json::Value(p[29]);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenRawToJsonStructure);

} // namespace
