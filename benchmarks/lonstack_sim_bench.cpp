// A virtual network of 1000 simulated devices on one segment: reading the
// description, and loading and starting it, with the memory the running
// network holds. Each device has a domain, four variables and a few bytes of
// memory; "memory" adds 4 KiB of written memory per device, the rest of its
// 64 KiB is never made. Run: ./lonstack_sim_bench; for the peak memory of one
// case, --benchmark_filter=<case> alone.
#include <benchmark/benchmark.h>

#include "platform/lonstack/sim/Network.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string hexByte(int value)
{
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

std::string description(int nodes, int memoryBytes)
{
    std::string json = R"({"segments": {"bench1": {}}, "interfaces": {"BENCH": {"segment": "bench1", "xcvrId": 4}}, "nodes": [)";
    const std::string memory(static_cast<size_t>(2 * memoryBytes), 'A');
    for (int i = 0; i < nodes; ++i) {
        if (i > 0) json += ",";
        json += R"({"name": "dev)" + std::to_string(i) + R"(", "neuronId": "0F10)" + hexByte(i >> 16) + hexByte(i >> 8) +
                hexByte(i) + R"(01", "programId": "9000010203040506", "attach": {"segment": "bench1"}, "state": 4,
            "domains": [{"id": "11", "subnet": )" +
                std::to_string(1 + i / 127) + R"(, "node": )" + std::to_string(1 + i % 127) + R"(}],
            "nvs": [{"index": 0, "name": "nviSetpoint", "dir": "in", "len": 2, "value": "0898"},
                    {"index": 1, "name": "nvoTemp", "dir": "out", "len": 2, "value": "0852"},
                    {"index": 2, "name": "nviMode", "dir": "in", "len": 1},
                    {"index": 3, "name": "nvoStatus", "dir": "out", "len": 4}],
            "memory": [{"addr": "0x4000", "hex": "01020304"})" +
                (memoryBytes > 0 ? R"(, {"addr": "0x8000", "hex": ")" + memory + R"("})" : std::string()) + "]}";
    }
    return json + "]}";
}

double residentMb()
{
    long pages = 0;
    long resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The most the process ever held; run one case alone for its figure.
double peakMb()
{
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void readOnly(benchmark::State& state)
{
    const std::string json = description(static_cast<int>(state.range(0)), 0);
    for (auto _ : state) {
        lonstack::LtDescriptionSource source;
        source.text = json;
        lonstack::sim::NetworkSpec spec;
        std::string error;
        if (!lonstack::sim::readDescription(source, spec, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(spec);
    }
    state.counters["description_kb"] = static_cast<double>(json.size()) / 1024.0;
}

void loadAndStart(benchmark::State& state, int memoryBytes)
{
    const int nodes = static_cast<int>(state.range(0));
    const std::string json = description(nodes, memoryBytes);
    double before = 0;
    double running = 0;
    for (auto _ : state) {
        state.PauseTiming();
        before = residentMb();
        state.ResumeTiming();
        {
            lonstack::sim::Network network;
            std::string error;
            if (!network.loadText(json, error) || !network.start(error)) state.SkipWithError(error.c_str());
            state.PauseTiming();
            running = residentMb();
            network.stop();
        }
        state.ResumeTiming();
    }
    state.counters["rss_running_mb"] = running;
    state.counters["kb_per_node"] = (running - before) * 1024.0 / nodes;
    state.counters["peak_rss_mb"] = peakMb();
}

void loadAndStartSparse(benchmark::State& state) { loadAndStart(state, 0); }
void loadAndStartWithMemory(benchmark::State& state) { loadAndStart(state, 4096); }

} // namespace

BENCHMARK(readOnly)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(loadAndStartSparse)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(loadAndStartWithMemory)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
