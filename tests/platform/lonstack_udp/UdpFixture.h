#pragma once

// IP-852 over real UDP on loopback addresses other than 127.0.0.1, with free
// ports chosen here: the host's channel on 127.0.0.2, simulated nodes on
// 127.0.0.3 and up, a test configuration server on 127.0.0.10. Time is the
// manual clock; every wait is bounded by real time.
#include "platform/lonstack/ChildProcess.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/stack/StackTestHost.h"
#include "platform/lonstack/TestConfigServer.h"
#include "platform/lonstack_sim/SimTestFixture.h"

#include "kest/Eventually.h"
#include "kest/LoopbackPort.h"
#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace lonstack_test {

using lonstack::sim::Network;

inline uint32_t loopback(int last) { return 0x7F000000u | static_cast<uint32_t>(last); }

// The text with every `from` replaced by `to`: endpoints of a description of the test's own.
inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A UDP port no one has bound on that address just now.
inline uint16_t freePort(uint32_t address) { return kest::testing::freePortOn(address, SOCK_DGRAM); }

inline std::string endpoint(uint32_t address, uint16_t port) { return LtIpLogicalChannel::endpointText(address, port); }

// A service pin of an unconfigured device: a host that receives all
// broadcasts takes every one.
inline std::vector<byte> servicePinFrame()
{
    const std::vector<byte> apdu = hex("7F 0B0000000009 9000010203040599");
    LtFrame f;
    f.pduFormat = LT_PDU_APDU;
    f.addressFormat = LT_FRAME_BROADCAST;
    f.sourceSubnet = 1;
    f.sourceNode = 5;
    f.apdu = apdu.data();
    f.apduLength = static_cast<int>(apdu.size());
    byte out[LtFrame::MAX_SIZE];
    const int n = LtFrameCodec::encode(f, out, sizeof(out));
    EXPECT_GT(n, 0);
    return std::vector<byte>(out, out + (n > 0 ? n : 0));
}

// A data packet of the test's own, stamped ageMs ago.
inline std::vector<byte> dataPacket(const std::vector<byte>& frame, uint32_t session, uint32_t sequence,
                                    uint32_t ageMs = 0)
{
    LtIpData packet;
    packet.setVersion(LtIpPktHeader::VERSION);
    packet.setSession(session);
    packet.setSequence(sequence);
    packet.setTimeStamp(LtIpPktHeader::currentTimeStamp() - ageMs);
    packet.setFrame(frame.data(), static_cast<int>(frame.size()));
    std::vector<byte> bytes(static_cast<size_t>(packet.size()));
    packet.build(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

class UdpFixture : public ::testing::Test {
protected:
    static constexpr int kHostIndex = 1;

    void SetUp() override
    {
        ASSERT_FALSE(_folder.empty());
        lonstack::sim::install();
        LtPlatform::setPersistPath((_folder + "/ltConfig").c_str());
        LtPlatform::setUniqueId(neuronId(0x0100000001ull), kHostIndex);
        ReportLog::instance().install();
        _hostAddress = loopback(2);
        _hostPort = freePort(_hostAddress);
        _nodeAddress = loopback(3);
        _nodePort = freePort(_nodeAddress);
        ASSERT_NE(_hostPort, 0);
        ASSERT_NE(_nodePort, 0);
    }

    void TearDown() override
    {
        _host.reset();
        _channel.reset();
        _net.stop();
        _server.reset();
        ReportLog::instance().remove();
        LtNetworkDescription::clear();
        LtPlatform::clearUniqueId(kHostIndex);
        LtPlatform::setPersistPath("");
    }

    std::string hostEndpoint() const { return endpoint(_hostAddress, _hostPort); }
    std::string nodeEndpoint() const { return endpoint(_nodeAddress, _nodePort); }

    // One selected device on the node's endpoint; both endpoints list each
    // other. extraEndpoint adds members to the host's list.
    std::string staticDescription(const std::string& hostKey = "", const std::string& nodeKey = "",
                                  const std::string& extraHostMembers = "", const std::string& extraTop = "")
    {
        const std::string hostKeyText = hostKey.empty() ? "" : R"(, "authKey": ")" + hostKey + "\"";
        const std::string nodeKeyText = nodeKey.empty() ? "" : R"(, "authKey": ")" + nodeKey + "\"";
        return R"({
            "ip852": {")" + hostEndpoint() + R"(": {"members": [")" + nodeEndpoint() + "\"" + extraHostMembers +
               R"(])" + hostKeyText + R"(},
                      ")" + nodeEndpoint() + R"(": {"members": [")" + hostEndpoint() + R"("])" + nodeKeyText + R"(}},
            "simPeers": [")" + nodeEndpoint() + R"("],)" + extraTop + R"(
            "nodes": [{"name": "ipdev", "neuronId": "0B0000000001", "programId": "9000010203040511",
                       "attach": {"ip852": ")" + nodeEndpoint() + R"("}, "selected": true, "model": 36,
                       "domains": [{"id": "11", "subnet": 2, "node": 5}], "state": 4,
                       "nvs": [{"index": 0, "name": "nvoTemp", "dir": "out", "len": 2, "value": "0A28"}]}]
        })";
    }

    // An IP-852 description (the example of lonsim) run by lonsim in a process of its own:
    // its router on a free port of 127.0.0.4, its host member this fixture's channel. The
    // host's network lists the router (as a simulated peer unless told otherwise); the host is
    // started. The tool's pid, -1 on failure.
    pid_t startLonsimExample(const char* lonsim, const char* example, bool routerIsSimPeer = true)
    {
        const uint32_t routerAddress = loopback(4);
        std::ifstream in(example);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_FALSE(text.str().empty()) << example;
        const std::string path = _folder + "/net.json";
        const std::string errors = _folder + "/lonsim.err";
        // The port is free when chosen, but another program may bind it before the tool does:
        // then the tool ends at its start and goes again on another port.
        pid_t pid = -1;
        std::string router;
        for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
            router = endpoint(routerAddress, freePort(routerAddress));
            std::ofstream(path) << replaced(replaced(text.str(), "127.0.0.4:1628", router), "127.0.0.2:1628",
                                            hostEndpoint());
            pid = spawn({lonsim, "--net", path}, errors);
            // It says so once its sockets are bound.
            if (pid > 0 && !saidBeforeEnding(pid, errors, "nodes running", 30000)) pid = -1;
        }
        EXPECT_GT(pid, 0) << kest::testing::fileText(errors);
        startNetwork(R"({"ip852": {")" + hostEndpoint() + R"(": {"members": [")" + router + R"("]}},
                         "simPeers": [)" + (routerIsSimPeer ? "\"" + router + "\"" : std::string()) + "]}");
        startHost();
        return pid;
    }

    void startNetwork(const std::string& json)
    {
        std::string error;
        ASSERT_TRUE(_net.loadText(json, error)) << error;
        ASSERT_TRUE(_net.start(error)) << error;
    }

    // The host's channel and application: configured in domain 11 as 1/126,
    // with the zero-length domain in its second entry.
    void startHost()
    {
        _channel.reset(new LtIpLogicalChannel(kHostIndex, _hostAddress, _hostPort, nullptr, nullptr, 0, nullptr));
        ASSERT_EQ(_channel->getStartError(), LT_NO_ERROR);
        _host.reset(new TestApp("host", _channel.get()));
        ASSERT_EQ(_host->start(kHostIndex), LT_NO_ERROR);
        _host->updateDomainConfiguration(0, domainEntry(0, "11", 1, 126), false, false);
        _host->updateDomainConfiguration(1, zeroLengthDomain(), false, false);
        _host->goConfigured();
        _host->setOffline(false);
        _host->setReceiveAllBroadcasts(true);
    }

    // One request followed to its completion: real time for the answers to
    // come over UDP, the manual clock for the retries after them.
    struct Answer {
        bool success = false;
        std::vector<Call> responses;
        bool ok() const { return success && !responses.empty() && (responses[0].code & 0x20) != 0; }
        std::vector<byte> data() const { return responses.empty() ? std::vector<byte>() : responses[0].data; }
    };
    Answer request(int code, const std::vector<byte>& data, const LtOutgoingAddress& to, int answerWaitMs = 2000)
    {
        const int tag = ++_tag;
        Answer answer;
        if (!_host->sendTo(tag, LT_REQUEST, code, data, to)) return answer;
        auto doneOrAnswered = [tag](const std::vector<Call>& calls) {
            for (const Call& c : calls)
                if (c.tag == tag && (c.kind == "done" || c.kind == "resp")) return true;
            return false;
        };
        _host->waitFor(doneOrAnswered, answerWaitMs);
        for (int step = 0; step < 4 * (to.getRetries() + 2) && !_host->waitForDone(tag, 20); ++step)
            _clock.clock().advance(static_cast<uint64_t>(to.getTxTimer()) / 2 + 1);
        EXPECT_TRUE(_host->waitForDone(tag));
        answer.responses = _host->responsesOf(tag, &answer.success);
        return answer;
    }
    bool queryId(std::vector<byte>& identity, int answerWaitMs = 2000)
    {
        const Answer a = request(0x61, {1}, toBroadcast(0, 512, 3), answerWaitMs);
        identity = a.data();
        return a.ok();
    }

    static bool eventually(const std::function<bool()>& check, int ms = 3000)
    {
        return kest::testing::eventually(check, ms);
    }

    static uint32_t statistic(LtIpLogicalChannel& channel, int index)
    {
        byte block[LtIpLogicalChannel::STATISTICS_SIZE];
        channel.getIpStatistics(block);
        uint32_t value = 0;
        std::memcpy(&value, block + 4 * index, 4);
        return value;
    }

    LtIpLogicalChannel* nodeChannel()
    {
        lonstack::sim::SimNode* node = _net.node("ipdev");
        if (node == nullptr || node->stack() == nullptr) return nullptr;
        return dynamic_cast<LtIpLogicalChannel*>(node->stack()->getChannel());
    }

    ManualClockScope _clock;
    kest::testing::TempDir _temp{"lonstack_udp"};
    const std::string _folder = _temp.path();
    uint32_t _hostAddress = 0;
    uint16_t _hostPort = 0;
    uint32_t _nodeAddress = 0;
    uint16_t _nodePort = 0;
    Network _net;
    std::unique_ptr<TestConfigServer> _server;
    std::unique_ptr<LtIpLogicalChannel> _channel;
    std::unique_ptr<TestApp> _host;
    int _tag = 0;
};

} // namespace lonstack_test
