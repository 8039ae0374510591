// Look-ups of device-interface files by program id in a generated folder of 2,000
// files (targets: first look-up under 2 s, later ones under 1 us), and the reading of a
// generated 300-NV file that a template build starts with.
#include "fileimport/CFileImporter.h"
#include "fileimport/Util.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using kest::base::ProgId;
using kest::fileimport::CFileImporter;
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

class Generated {
public:
    Generated()
    {
        char pattern[] = "/tmp/kest_fileimport_bench_XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        root = pattern;
        for (int i = 0; i < FileCount; ++i) {
            char relative[64];
            std::snprintf(relative, sizeof relative, "/type/dev/LON/vendor%02d/device%04d.xif", i / FilesPerFolder, i);
            const fs::path path = root + relative;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << xifText(programIdText(i), 20);
        }
        large = root + "/large300.xif";
        std::ofstream(large) << xifText(programIdText(FileCount + 1), 300);
        kest::base::Logger::_logLevel = kest::base::Logger::WARN;
    }
    ~Generated()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string root;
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

void BM_ReadXif300Nv(benchmark::State& state)
{
    const std::string& large = generated().large;
    for (auto _ : state) {
        CFileImporter importer(large.c_str());
        if (importer.nv_list.size() != 300) state.SkipWithError("not read");
        benchmark::DoNotOptimize(importer.nv_list.data());
    }
}
BENCHMARK(BM_ReadXif300Nv)->Unit(benchmark::kMillisecond);

} // namespace
