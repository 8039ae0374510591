// Loading a generated standard folder of 2000 NV types through a type manager, against
// the two plain XmlParser passes over the same file that the loader makes; and a type
// look-up by full type URI once loaded, against the look-up by an already parsed id.
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/base/Logger.h"
#include "kest/xml/XmlParser.h"

#include "BenchTempFolder.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Must stay above 1234, because both look-up benchmarks ask for SNVT_gen_1234.
const int typeCount = 2000;

// Four shapes in turn: a scaled scalar with a unit and a format variant, a structure of
// bit fields, a structure with a union chosen by a condition, and a text type.
std::string makeNvFile()
{
    // The two string ids are what the scalar types refer to: 1-73 in their unit element and,
    // written 1:73 and 1:74, in their formats.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ldrf xmlns=\"urn:kest:nvdefs:resources\" version=\"1\">\n"
                      "  <strings>\n    <string id=\"1-73\">degC</string>\n    <string id=\"1-74\">degF</string>\n"
                      "  </strings>\n  <items>\n";
    for (int i = 0; i < typeCount; ++i) {
        const std::string n = std::to_string(i);
        xml += "    <nvt id=\"SNVT_gen_" + n + "\" idx=\"" + n + "\">\n";
        // With 2000 types each shape comes 500 times. SNVT_gen_0, which triggers the load, is a
        // scaled scalar; SNVT_gen_1234 has 1234 % 4 = 2 and so is the structure with the union.
        switch (i % 4) {
        case 0:
            // The scaling 1, -2, 0 means steps of 0.01, so the raw minimum -27317 stands for
            // -273.17. The #US variant converts on top of that: 21.5 becomes 21.5 * 1.8 + 32 =
            // 70.7.
            xml += "      <size>2</size>\n      <scalar><nc-type>signed long</nc-type>"
                   "<scaling><a>1</a><b>-2</b><c>0</c></scaling><min>-27317</min><max>32767</max></scalar>\n"
                   "      <unit id=\"1-73\"/>\n      <formats>\n"
                   "        <format id=\"SNVT_gen_" + n + "\">text(\"%f\", *1(1:73))</format>\n"
                   "        <format id=\"SNVT_gen_" + n + "#US\">text(\"%f\", *1.8+32(1:74))</format>\n"
                   "      </formats>\n";
            break;
        case 1:
            // The bit fields are 3 + 5 = 8 bits wide and share one byte; with the unsigned char
            // after them that makes the declared size of 2.
            xml += "      <size>2</size>\n      <aggregate cat=\"struct\">\n        <members>\n"
                   "          <member><bitfield><offset>0</offset><width>3</width></bitfield><p-name>a</p-name></member>\n"
                   "          <member><bitfield><offset>3</offset><width>5</width></bitfield><p-name>b</p-name></member>\n"
                   "          <member><scalar><nc-type>unsigned char</nc-type></scalar><p-name>c</p-name></member>\n"
                   "        </members>\n      </aggregate>\n";
            break;
        case 2:
            // The size is 1 byte for sel plus 4 for the longer union member, y. The format shows
            // u.x when sel is 1 and u.y otherwise.
            xml += "      <size>5</size>\n      <aggregate cat=\"struct\">\n        <members>\n"
                   "          <member><scalar/><p-name>sel</p-name></member>\n"
                   "          <member><aggregate cat=\"union\"><members>"
                   "<member><scalar><nc-type>unsigned long</nc-type></scalar><p-name>x</p-name></member>"
                   "<member><scalar><nc-type>unsigned quad</nc-type></scalar><p-name>y</p-name></member>"
                   "</members></aggregate><p-name>u</p-name></member>\n"
                   "        </members>\n      </aggregate>\n      <formats>\n"
                   "        <format id=\"SNVT_gen_" + n + "\">text(((sel == 1) ? (\"%d\", u.x) : (\"%d\", u.y)))</format>\n"
                   "      </formats>\n";
            break;
        default:
            xml += "      <size>31</size>\n      <aggregate cat=\"struct\">\n        <members>\n"
                   "          <member><scalar><array-size>31</array-size></scalar><p-name>ascii</p-name></member>\n"
                   "        </members>\n      </aggregate>\n      <formats>\n"
                   "        <format id=\"SNVT_gen_" + n + "\">text(\"%s\", ascii)</format>\n      </formats>\n";
            break;
        }
        xml += "    </nvt>\n";
    }
    xml += "  </items>\n</ldrf>\n";
    return xml;
}

// The members are initialised in the order of their declaration, so scratch must stay ahead of
// base, which takes its path. The constructor body then fills in file and size.
class Folder {
public:
    Folder()
    {
        std::filesystem::create_directories(base + "/types/0000000000000000-0");
        file = base + "/types/0000000000000000-0/nvs.xml";
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // size read on the next line depends on that.
        std::ofstream(file, std::ios::binary) << makeNvFile();
        size = std::filesystem::file_size(file);
    }

    const kest::bench::TempFolder scratch{"nvdefs_bench"};
    const std::string base = scratch.path();
    std::string file;
    uintmax_t size = 0;
};

// Built on the first call and kept until the program ends, so all benchmarks here read the same
// generated file.
Folder& folder()
{
    static Folder instance;
    return instance;
}

struct QuietLog {
    QuietLog() { kest::base::Logger::_logLevel = kest::base::Logger::ERROR; }
};
// A namespace-scope object, so the log level is set during static initialisation, before a
// benchmark runs.
const QuietLog quiet;

void BM_LoadNvTypes(benchmark::State& state)
{
    for (auto _ : state) {
        // A new manager for every iteration, so that types kept from an earlier load cannot
        // shorten this one. Asking for a single type is enough to have the folder loaded.
        kest::nvdefs::TypeManager manager("LON");
        manager.setBaseDir(folder().base);
        const kest::nvdefs::BaseType* type = manager.getType("/SNVT_gen_0");
        if (!type) state.SkipWithError("generated types did not load");
        benchmark::DoNotOptimize(type);
    }
    state.counters["types"] = typeCount;
    // The file counts once per load although it is parsed twice. BM_XmlTwoPassesOnly counts it the
    // same way, so the two byte rates can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(folder().size));
}
BENCHMARK(BM_LoadNvTypes)->Unit(benchmark::kMillisecond);

void BM_XmlTwoPassesOnly(benchmark::State& state)
{
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            // Parser and stream are new for each pass, as the first pass has already read its
            // stream through.
            kest::xml::XmlParser parser;
            std::ifstream in(folder().file, std::ios::binary);
            benchmark::DoNotOptimize(parser.parse(in));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(folder().size));
}
BENCHMARK(BM_XmlTwoPassesOnly)->Unit(benchmark::kMillisecond);

// Both look-up benchmarks share this manager. The getType call loads the types while the static is
// being set up, and since both call this function ahead of their loops, the load is not timed.
kest::nvdefs::TypeManager& loadedManager()
{
    static std::unique_ptr<kest::nvdefs::TypeManager> manager = [] {
        std::unique_ptr<kest::nvdefs::TypeManager> m(new kest::nvdefs::TypeManager("LON"));
        m->setBaseDir(folder().base);
        m->getType("/SNVT_gen_0");
        return m;
    }();
    return *manager;
}

void BM_LookupByTypeUri(benchmark::State& state)
{
    kest::nvdefs::TypeManager& manager = loadedManager();
    // The folder part of the URI must match the directory that Folder creates.
    const std::string uri = "/~/type/dp/LON/0000000000000000-0/SNVT_gen_1234";
    for (auto _ : state) benchmark::DoNotOptimize(manager.getVarType(uri));
}
BENCHMARK(BM_LookupByTypeUri);

void BM_LookupByTypeId(benchmark::State& state)
{
    kest::nvdefs::TypeManager& manager = loadedManager();
    // The URI is parsed here, once and outside the loop. The time BM_LookupByTypeUri needs beyond
    // this benchmark is therefore the cost of starting from text.
    const kest::nvdefs::TypeId id = manager.toTypeId("/~/type/dp/LON/0000000000000000-0/SNVT_gen_1234");
    for (auto _ : state) benchmark::DoNotOptimize(manager.getVarType(id));
}
BENCHMARK(BM_LookupByTypeId);

} // namespace
