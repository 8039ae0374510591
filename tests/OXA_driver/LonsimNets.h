#pragma once

// The networks of the tests that reach the lonsim tool over IP-852 on loopback (as in
// examples/lonsim-ip852.json): the tool serves a device behind its IP-852 router, and the
// driver's side reaches that router through a repeater from its interface LON1.

#include "kest/LoopbackPort.h"
#include "platform/lonstack/ChildProcess.h"

#include <csignal>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace kest {
namespace testing {

// "127.0.0.<last>:<a free UDP port>".
inline std::string loopbackEndpoint(int last)
{
    const uint32_t address = 0x7F000000u | static_cast<uint32_t>(last);
    return "127.0.0." + std::to_string(last) + ":" + std::to_string(freePortOn(address, SOCK_DGRAM));
}

#ifdef LONSIM_PATH
// The tool serving a description file; it goes when the test does, whatever happened.
class LonsimProcess {
public:
    explicit LonsimProcess(const std::string& net, const std::string& errors = "/dev/null")
        : _pid(lonstack_test::spawn({LONSIM_PATH, "--net", net}, errors))
    {
    }
    // The tool on the description written to path for a gateway on a free port of
    // 127.0.0.<last>, once it says its nodes run (its sockets are bound then). Another program
    // may take the port before the tool binds it: then the tool ends at its start and goes
    // again on another port. gateway is the one it runs with; null when it never ran.
    static std::unique_ptr<LonsimProcess> onFreePort(int last, const std::string& path,
                                                     const std::function<std::string(const std::string&)>& description,
                                                     std::string& gateway)
    {
        const std::string errors = path + ".err";
        for (int attempt = 0; attempt < 5; ++attempt) {
            gateway = loopbackEndpoint(last);
            std::ofstream(path) << description(gateway);
            auto tool = std::make_unique<LonsimProcess>(path, errors);
            if (tool->_pid > 0 && lonstack_test::saidBeforeEnding(tool->_pid, errors, "nodes running", 30000))
                return tool;
            tool->_pid = -1;
        }
        return nullptr;
    }
    ~LonsimProcess()
    {
        if (_pid > 0) lonstack_test::waitExit(_pid, 0);
    }
    LonsimProcess(const LonsimProcess&) = delete;
    LonsimProcess& operator=(const LonsimProcess&) = delete;
    pid_t pid() const { return _pid; }
    // Asks it to end; its exit status.
    int end()
    {
        if (kill(_pid, SIGTERM) != 0) return -1;
        const int status = lonstack_test::waitExit(_pid, 10000);
        _pid = -1;
        return status;
    }

private:
    pid_t _pid;
};
#endif

// The tool's network: its router's IP-852 side, and on its far side fcu1, configured in
// domain 11 as 1/5 with nviSetpoint (index 0, selector 0x0010) and nvoSpaceTemp (1, 0x0011),
// whose service pin goes every 300 ms.
inline std::string lonsimToolNet(const std::string& router, const std::string& driverSide)
{
    return R"({
  "segments": {"tp1": {"latencyMs": 1}},
  "ip852": {")" + router + R"(": {"members": [")" + driverSide + R"("]}},
  "nodes": [
    {"name": "fcu1", "neuronId": "04A1B2C30001", "programId": "9FFFFF0501840401", "attach": {"segment": "tp1"},
     "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}],
     "nvs": [{"index": 0, "name": "nviSetpoint", "dir": "in", "len": 2, "value": "0898", "selector": "0010"},
             {"index": 1, "name": "nvoSpaceTemp", "dir": "out", "len": 2, "value": "0852", "selector": "0011"}],
     "servicePin": {"atMs": 200, "everyMs": 300}},
    {"name": "gw1", "neuronId": "04A1B2C30020", "programId": "8000010101019A01", "attach": {"ip852": ")" +
           router + R"("},
     "router": {"type": 3,
                "far": {"neuronId": "04A1B2C30021", "programId": "8000010101019A01", "attach": {"segment": "tp1"}}}}
  ]
})";
}

// The driver's network: LON1, and a repeater from it to its own IP-852 endpoint.
inline std::string lonsimDriverNet(const std::string& router, const std::string& driverSide)
{
    return R"({
  "segments": {"tp0": {}},
  "interfaces": {"LON1": {"segment": "tp0", "xcvrId": 4}},
  "ip852": {")" + driverSide + R"(": {"members": [")" + router + R"("]}},
  "simPeers": [")" + router + R"("],
  "nodes": [
    {"name": "rep", "neuronId": "0A0000000030", "programId": "8000010101019A01", "attach": {"segment": "tp0"},
     "router": {"type": 3,
                "far": {"neuronId": "0A0000000031", "programId": "8000010101019A01",
                        "attach": {"ip852": ")" + driverSide + R"("}}}}
  ]
})";
}

} // namespace testing
} // namespace kest
