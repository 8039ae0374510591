#pragma once

// A virtual network of the test's own description, on the manual clock, and
// the test host on interface LON1: configured in domain 11 as 1/126, with the
// zero-length domain in its second entry.
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/stack/NmTestHost.h"

#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lonstack_test {

using lonstack::sim::CallRecord;
using lonstack::sim::Network;

// Three selected field devices and a router on "tp1", whose far side is on
// "tp2"; the test host's interface LON1 is on "tp1" too.
constexpr const char* kTp1 = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "selected": true, "model": 36},
        {"name": "fcu2", "neuronId": "0A0000000002", "programId": "9000010203040502", "attach": {"segment": "tp1"},
         "selected": true},
        {"name": "fcu3", "neuronId": "0A0000000003", "programId": "9000010203040503", "attach": {"segment": "tp1"},
         "selected": true},
        {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010401",
                                       "attach": {"segment": "tp2"}}}}
    ]
})";

inline LtUniqueId idOf(const std::string& hexText)
{
    const std::vector<byte> bytes = hex(hexText);
    return LtUniqueId(bytes.data());
}

// A file of the test's own, removed at the end.
class TempFile {
public:
    TempFile(const std::string& text, mode_t mode)
    {
        char path[] = "/tmp/lonsim_test_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        _path = path;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        fchmod(fd, mode);
        close(fd);
    }
    ~TempFile() { unlink(_path.c_str()); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(_folder.empty());
        lonstack::sim::install();
        LtPlatform::setPersistPath((_folder + "/ltConfig").c_str());
        LtPlatform::setUniqueId(neuronId(0x0100000001ull), 1);
    }

    void TearDown() override
    {
        _nm.reset();
        _host.reset();
        _channel.reset();
        _net.stop();
        for (const char* name : {"tp1", "tp2"})
            if (auto segment = LtSegment::find(name)) segment->resetFaults();
        LtNetworkDescription::clear();
        LtPlatform::clearUniqueId(1);
        LtPlatform::setPersistPath("");
    }

    void startNetwork(const std::string& json)
    {
        std::string error;
        ASSERT_TRUE(_net.loadText(json, error)) << error;
        ASSERT_TRUE(_net.start(error)) << error;
    }

    // How the host's domain table starts.
    enum HostDomains { CONFIGURED, FRESH_WITH_ZERO_LENGTH, NO_DOMAIN };

    // The host on LON1, and the requests it sends. A fresh interface has no
    // domain 0, only the zero-length entry a scan gives it, or nothing.
    void startHost(HostDomains domains = CONFIGURED)
    {
        _channel.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        _host.reset(new TestApp("host", _channel.get()));
        ASSERT_EQ(_host->start(1), LT_NO_ERROR);
        if (domains == CONFIGURED)
            _host->updateDomainConfiguration(0, domainEntry(0, "11", 1, 126), false, false);
        if (domains != NO_DOMAIN) _host->updateDomainConfiguration(1, zeroLengthDomain(), false, false);
        _host->goConfigured();
        _host->setOffline(false);
        _host->setReceiveAllBroadcasts(true);
        _nm.reset(new NmTestHost(*_host, _clock.clock(), [this] { return reach(); }));
    }

    // Every stack of the simulated network.
    std::vector<LonTalkNode*> reach()
    {
        std::vector<LonTalkNode*> nodes;
        for (const std::string& name : _net.nodeNames()) {
            lonstack::sim::SimNode* node = _net.node(name);
            if (node == nullptr) continue;
            if (node->stack() != nullptr) nodes.push_back(node->stack());
            if (node->farStack() != nullptr) nodes.push_back(node->farStack());
        }
        return nodes;
    }

    // Records of one node's messages with this code, received.
    std::vector<CallRecord> received(const std::string& node, int code, int sub = -1)
    {
        return _net.calls([&](const CallRecord& r) {
            return r.node == node && r.direction == "rx" && r.event == CallRecord::MESSAGE && r.code == code &&
                   (sub < 0 || r.sub == sub);
        });
    }

    ManualClockScope _clock;
    kest::testing::TempDir _temp{"lonsim_test"};
    const std::string _folder = _temp.path();
    Network _net;
    std::unique_ptr<LtLtLogicalChannel> _channel;
    std::unique_ptr<TestApp> _host;
    std::unique_ptr<NmTestHost> _nm;
};

} // namespace lonstack_test
