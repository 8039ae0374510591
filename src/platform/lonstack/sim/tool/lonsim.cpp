// lonsim --net <description> [--log <call log>]: runs a virtual LON network in
// a process of its own until SIGTERM or SIGINT, writing what its nodes do as
// JSON lines.
#include "platform/lonstack/platform/LtReport.h"
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/sim/Network.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {

constexpr const char* kUsage = "usage: lonsim --net <description.json> [--log <calls.jsonl>]\n";

void report(const char* text) { std::fprintf(stderr, "lonsim: %s\n", text); }

} // namespace

int main(int argc, char** argv)
{
    lonstack::sim::install();
    std::string net;
    std::string log;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--net") == 0 && more) {
            net = argv[++i];
        } else if (std::strcmp(argv[i], "--log") == 0 && more) {
            log = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (net.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The signals are taken by this thread alone: blocked before any other
    // thread exists, so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    lonstack::vxlSetReportCallback(&report);
    lonstack::vxlSetReportEventLevel(2);
    lonstack::sim::Network network;
    std::string error;
    if (!log.empty() && !network.log().openFile(log)) {
        std::fprintf(stderr, "lonsim: cannot open the log %s\n", log.c_str());
        return 1;
    }
    if (!network.loadFile(net, error) || !network.start(error)) {
        std::fprintf(stderr, "lonsim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "lonsim: %zu nodes running\n", network.nodeNames().size());
    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    network.stop();
    network.log().closeFile();
    lonstack::vxlSetReportCallback(nullptr);
    return 0;
}
