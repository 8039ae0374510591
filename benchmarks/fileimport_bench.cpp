// Look-ups of device-interface files by program id in a generated folder of 2,000
// files (targets: first look-up under 2 s, later ones under 1 us), the reading of a
// generated 300-NV file that a template build starts with, and the build of the template
// of a generated 300-NV device (target under 50 ms), with types as the LON driver builds
// it and without, beside the reading of its file alone; and the build of files of 64
// records of 5.8 KB, arrays spread over thousands of blocks, which grows with the items it
// makes, not with elements times blocks, beside their reading.
#include "fileimport/CFileImporter.h"
#include "fileimport/DeviceCreator.h"
#include "fileimport/Util.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/schema/Device.h"
#include "nvdefs/TypeManager.h"

#include "BenchTempFolder.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using kest::base::ProgId;
using kest::fileimport::CFileImporter;
using kest::fileimport::DeviceCreator;
using kest::fileimport::Util;
namespace fs = std::filesystem;

namespace {

const int FileCount = 2000;
const int FilesPerFolder = 100;

std::string programIdText(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "80:00:01:%02X:%02X:05:04:01", (i >> 8) & 0xFF, i & 0xFF);
    return text;
}

// A plausible file: header, self-documentation and `nvCount` VAR records.
std::string xifText(const std::string& programId, int nvCount)
{
    std::string text = "File: generated.xif written by the benchmark, XIF Version 4.401\n"
                       "generated\nRun on Mon Jan 15 10:00:00 2024\n" +
                       programId + "\n";
    for (int k = 1; k <= 43; ++k) text += std::to_string(k % 7) + (k < 43 ? " " : "\n");
    text += "1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 11 12\n"
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n*\n\"&3.4@0NodeObject,3[2]Lamp;\n\n";
    for (int nv = 0; nv < nvCount; ++nv) {
        text += "VAR nviValue" + std::to_string(nv) + " " + std::to_string(nv) + " 0 0 " +
                std::to_string(nv % 5 == 0 ? 2 : 0) + "\n0 1 63 " + std::to_string(nv % 2) +
                " 0 1 0 1 0 1 0 1 0\n\"@1#" + std::to_string(nv % 9) + "\n95 * 2\n0 0 0 0 2\n3 0 4 0 0\n\n";
    }
    return text;
}

// A folder of its own, with the log at warnings.
class TempFolder : public kest::bench::TempFolder {
public:
    TempFolder() : kest::bench::TempFolder("kest_fileimport_bench"), root(path())
    {
        kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    }

    const std::string root;
};

class Generated : public TempFolder {
public:
    Generated()
    {
        for (int i = 0; i < FileCount; ++i) {
            char relative[64];
            std::snprintf(relative, sizeof relative, "/type/dev/LON/vendor%02d/device%04d.xif", i / FilesPerFolder, i);
            const fs::path path = root + relative;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << xifText(programIdText(i), 20);
        }
        large = root + "/large300.xif";
        std::ofstream(large) << xifText(programIdText(FileCount + 1), 300);
    }

    std::string large;
};

Generated& generated()
{
    static Generated folder;
    return folder;
}

// The last file in path order: every file is looked at before it.
const ProgId lastInOrder(programIdText(FileCount - 1));
const ProgId nowhere("80:00:01:FF:FF:05:04:01");

void BM_FindXifFirstLookup(benchmark::State& state)
{
    const std::string& root = generated().root;
    std::string path;
    for (auto _ : state) {
        Util::_cache.clear();
        benchmark::DoNotOptimize(Util::findXifFile(lastInOrder, path, root.c_str()));
    }
    if (path.empty()) state.SkipWithError("not found");
}
BENCHMARK(BM_FindXifFirstLookup)->Unit(benchmark::kMillisecond);

void BM_FindXifFirstLookupMiss(benchmark::State& state)
{
    const std::string& root = generated().root;
    std::string path;
    for (auto _ : state) {
        Util::_cache.clear();
        benchmark::DoNotOptimize(Util::findXifFile(nowhere, path, root.c_str()));
    }
}
BENCHMARK(BM_FindXifFirstLookupMiss)->Unit(benchmark::kMillisecond);

void BM_FindXifLaterLookup(benchmark::State& state)
{
    const std::string& root = generated().root;
    std::string path;
    Util::_cache.clear();
    Util::findXifFile(lastInOrder, path, root.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(Util::findXifFile(lastInOrder, path, root.c_str()));
}
BENCHMARK(BM_FindXifLaterLookup)->Unit(benchmark::kNanosecond);

void readXif300Nv(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        CFileImporter importer(file.c_str());
        if (importer.nv_list.size() != 300) state.SkipWithError("not read");
        benchmark::DoNotOptimize(importer.nv_list.data());
    }
}

void BM_ReadXif300Nv(benchmark::State& state)
{
    readXif300Nv(state, generated().large);
}
BENCHMARK(BM_ReadXif300Nv)->Unit(benchmark::kMillisecond);

// A device of 300 NVs: a node object and ten lamps, input and output NVs (some of them
// arrays), a quarter of them configuration NVs with NVVAL values, and a template file of
// 20 properties with its value file; its types in a folder of their own.
std::string deviceXifText(int nvCount)
{
    std::string text = "File: device300.xif written by the benchmark, XIF Version 4.401\n"
                       "generated\nRun on Mon Jan 15 10:00:00 2024\n80:00:01:01:02:81:04:01\n";
    // Network Config: binding constraints 3, 500 dynamic places, the extended command set.
    for (int k = 1; k <= 43; ++k) {
        const int value = k == 20 ? 3 : k == 23 ? 500 : k == 25 ? 1 : 0;
        text += std::to_string(value) + (k < 43 ? " " : "\n");
    }
    text += "1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 11 12\n"
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n*\n\"&3.4@0NodeObject,3[10]Lamp;\n\n";
    int index = 0;
    std::string values;
    for (int nv = 0; nv < nvCount; ++nv) {
        const int block = 1 + nv % 10;
        const bool cp = nv % 4 == 3;
        const int array = nv % 10 == 0 ? 2 : 0;
        text += "VAR n" + std::string(cp ? "ci" : nv % 2 ? "vo" : "vi") + "Value" + std::to_string(nv) + " " +
                std::to_string(index) + " 0 0 " + std::to_string(array) + "\n0 1 63 " + std::to_string(nv % 2) +
                " 0 1 0 1 0 1 0 1 " + (cp ? "1" : "0") + "\n";
        if (cp) {
            text += "\"&1," + std::to_string(block) + ",0\\x80,49\n0 * 1\n4 0 2 0 0\n\n";
            values += "00 0A ";
        } else {
            text += "\"@" + std::to_string(block) + "#" + std::to_string(1 + nv % 2) + "\n95 * 1\n4 0 2 0 0\n\n";
        }
        index += array ? array : 1;
    }
    text += "FILE cpTemplate 1 2\n";
    for (int r = 0; r < 20; ++r) text += "\"1," + std::to_string(1 + r % 10) + ",0\\x80,52,2;\n";
    text += "\nFILE cpValues 2 1\n";
    for (int r = 0; r < 20; ++r) text += "00 14 ";
    text += "\n\nNVVAL\n" + values + "\n";
    return text;
}

const char* const deviceTypes[][2] = {
    {"nvs.xml", "<?xml version=\"1.0\"?><ldrf xmlns=\"urn:kest:nvdefs:resources\" version=\"1\"><items>"
                "<nvt id=\"SNVT_switch\" idx=\"95\"><size>2</size><aggregate cat=\"struct\"><members>"
                "<member><scalar><nc-type>unsigned char</nc-type><scaling><a>5</a><b>-1</b><c>0</c></scaling>"
                "</scalar><p-name>value</p-name></member><member><scalar><nc-type>signed char</nc-type></scalar>"
                "<p-name>state</p-name></member></members></aggregate></nvt></items></ldrf>"},
    {"cps.xml", "<?xml version=\"1.0\"?><ldrf xmlns=\"urn:kest:nvdefs:resources\" version=\"1\"><items>"
                "<cpt id=\"SCPT_maxSendTime\" idx=\"49\"><size>2</size><scalar><nc-type>unsigned long</nc-type>"
                "<scaling><a>1</a><b>-1</b><c>0</c></scaling></scalar></cpt>"
                "<cpt id=\"SCPT_minSendTime\" idx=\"52\"><size>2</size><scalar><nc-type>unsigned long</nc-type>"
                "<scaling><a>1</a><b>-1</b><c>0</c></scaling></scalar></cpt></items></ldrf>"},
    {"fps.xml", "<?xml version=\"1.0\"?><ldrf xmlns=\"urn:kest:nvdefs:resources\" version=\"1\"><items>"
                "<fpt id=\"SFPT_nodeObject\" idx=\"0\" key=\"0\"/>"
                "<fpt id=\"SFPT_lamp\" idx=\"3\" key=\"3\"><f-nvs>"
                "<f-nv id=\"nviLampValue\" idx=\"1\"><member>1</member><ref href=\"0000000000000000-0/nvs.xml\">"
                "SNVT_switch</ref></f-nv><f-nv id=\"nvoLampValueFb\" idx=\"2\"><member>2</member>"
                "<ref href=\"0000000000000000-0/nvs.xml\">SNVT_switch</ref></f-nv></f-nvs><f-cps>"
                "<f-cp id=\"nciMaxSendT\" idx=\"1\"><member>1</member><applies>all of SFPT_lamp</applies>"
                "<ref href=\"0000000000000000-0/cps.xml\">SCPT_maxSendTime</ref></f-cp>"
                "<f-cp id=\"nciMinSendT\" idx=\"2\"><member>2</member><applies>all of SFPT_lamp</applies>"
                "<ref href=\"0000000000000000-0/cps.xml\">SCPT_minSendTime</ref></f-cp></f-cps></fpt></items></ldrf>"},
    {"enums.xml", "<?xml version=\"1.0\"?><ldrf xmlns=\"urn:kest:nvdefs:resources\" version=\"1\"><items/></ldrf>"},
};

class GeneratedDevice : public TempFolder {
public:
    GeneratedDevice()
    {
        file = root + "/device300.xif";
        std::ofstream(file) << deviceXifText(300);
        const std::string standard = root + "/nvdefs/0000000000000000-0";
        fs::create_directories(standard);
        for (const auto& type : deviceTypes) std::ofstream(standard + "/" + type[0]) << type[1];
    }

    std::string file;
};

GeneratedDevice& generatedDevice()
{
    static GeneratedDevice device;
    return device;
}

size_t itemsOf(const kest::schema::Device& device)
{
    size_t items = 0;
    for (const auto& fb : device.getFb()) items += fb.second->getDp().size();
    return items;
}

void BM_ReadDevice300Nv(benchmark::State& state)
{
    readXif300Nv(state, generatedDevice().file);
}
BENCHMARK(BM_ReadDevice300Nv)->Unit(benchmark::kMillisecond);

// Builds the template again and again; the item count shows what one build makes.
void buildTemplate300Nv(benchmark::State& state, kest::nvdefs::TypeManager* types, const char* scope)
{
    const GeneratedDevice& device = generatedDevice();
    size_t items = 0;
    for (auto _ : state) {
        DeviceCreator creator(types, device.root.c_str(), scope, types != nullptr);
        kest::schema::Device built;
        if (!creator.getDeviceFromXifFile(built, device.file)) state.SkipWithError("not built");
        items = itemsOf(built);
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(items);
}

// As the LON driver builds: its type manager (types loaded once, as the driver's are),
// the scope "fb" and keys with array indexes.
void BM_BuildTemplate300Nv(benchmark::State& state)
{
    kest::nvdefs::TypeManager types("LON");
    types.setBaseDir(generatedDevice().root + "/nvdefs");
    buildTemplate300Nv(state, &types, "fb");
}
BENCHMARK(BM_BuildTemplate300Nv)->Unit(benchmark::kMillisecond);

void BM_BuildTemplate300NvUntyped(benchmark::State& state)
{
    buildTemplate300Nv(state, nullptr, nullptr);
}
BENCHMARK(BM_BuildTemplate300NvUntyped)->Unit(benchmark::kMillisecond);

// 64 records of about 5.8 KB: each an array of `elements` whose self-documentation lists
// a thousand of the device's 4,000 blocks, one block for each element.
std::string wideXifText(int elements)
{
    std::string text = "File: wide.xif written by the benchmark, XIF Version 4.401\n"
                       "generated\nRun on Mon Jan 15 10:00:00 2024\n80:00:01:01:02:82:04:01\n";
    for (int k = 1; k <= 43; ++k) text += std::string(k == 23 ? "70000" : "0") + (k < 43 ? " " : "\n");
    text += "1 2 3 4 5 6 7 8 9 10 11 12\n1 2 3 4 5 6 7 8 9 10\n1 2 3 4 5 6 7 8 9 10 11 12\n"
            "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n*\n\"&3.4@0NodeObject,3[4000]Lamp;\n\n";
    for (int nv = 0; nv < 64; ++nv) {
        std::string ids;
        for (int b = 0; b < 1000; ++b) ids += (b ? "/" : "") + std::to_string(1 + (nv * 61 + b * 3) % 4000);
        text += "VAR nviWide" + std::to_string(nv) + " " + std::to_string(nv * elements) + " 0 0 " +
                std::to_string(elements) + "\n0 1 63 0 0 1 0 1 0 1 0 1 0\n\"@" + ids + "#1\n95 * 1\n4 0 2 0 0\n\n";
    }
    return text;
}

class WideDevice : public TempFolder {
public:
    explicit WideDevice(int elements) : file(root + "/wide.xif") { std::ofstream(file) << wideXifText(elements); }
    std::string file;
};

WideDevice& wideDevice(int elements)
{
    static std::map<int, std::unique_ptr<WideDevice>> devices;
    std::unique_ptr<WideDevice>& device = devices[elements];
    if (!device) device.reset(new WideDevice(elements));
    return *device;
}

void BM_ReadWideRecords(benchmark::State& state)
{
    const WideDevice& device = wideDevice(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CFileImporter importer(device.file.c_str());
        if (importer.nv_list.size() != 64) state.SkipWithError("not read");
        benchmark::DoNotOptimize(importer.nv_list.data());
    }
}
BENCHMARK(BM_ReadWideRecords)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond);

// Elements x blocks would be 64 million look-ups for the larger file; one each is 64,000.
void BM_BuildTemplateWideRecords(benchmark::State& state)
{
    const WideDevice& device = wideDevice(static_cast<int>(state.range(0)));
    size_t items = 0;
    for (auto _ : state) {
        DeviceCreator creator(nullptr, device.root.c_str(), nullptr, false);
        kest::schema::Device built;
        if (!creator.getDeviceFromXifFile(built, device.file)) state.SkipWithError("not built");
        items = itemsOf(built);
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_BuildTemplateWideRecords)->Arg(256)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
