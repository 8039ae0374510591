// Every request the host network interface builds, as the devices receive it and as its
// answer comes back; where the stack's answers, completions and messages go; what a
// request that never ends does; and the stack lock around it all.

#include "OXA_driver/HostCallbacks.h"
#include "OXA_driver/LonBusTestSupport.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lonstack::LtUniqueId;

namespace {

const LtUniqueId kFcu1 = lon_driver::NeuronId("0A0000000001").toLtUniqueId();
const LtUniqueId kFcu2 = lon_driver::NeuronId("0A0000000002").toLtUniqueId();
const LtUniqueId kRtr1 = lon_driver::NeuronId("0A0000000010").toLtUniqueId();
// Two bytes that are easy to spot in the expected texts: an update with first byte 10 reads
// "101388", and a file-transfer packet with first byte 06 reads "061388".
const uint8_t kValue[] = {0x13, 0x88};

std::string hexOf(const uint8_t* data, int length)
{
    return util::BinaryUtils::toString(base::Buffer(data, static_cast<uint32_t>(length)), "");
}

// The host node's callbacks as they were called, one text each.
class Recorder {
public:
    // The callback table holds lambdas without captures, which cannot carry a pointer to an
    // object, so there is one recorder for the process. It outlives each test, and for that reason
    // SetUp empties it.
    static Recorder& get()
    {
        static Recorder recorder;
        return recorder;
    }
    void add(const std::string& line)
    {
        // Callbacks may come from another thread while the test polls size(), so each access to
        // the lines takes the lock.
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(line);
    }
    // Hands over the lines and leaves the recorder empty in one locked step. Each check therefore
    // sees only what came since the last one, and a line added in between is not lost.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> out;
        out.swap(_lines);
        return out;
    }
    // Looks without removing, so that waiting loops can poll it and the test can still take the
    // lines afterwards.
    size_t size()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines.size();
    }

    // The table is static because installHostCallbacks is given its address and the callbacks run
    // long after this call. The entries are filled by position, so their order must follow the
    // fields of HostNiCallbacks.
    static const lon_driver::HostNiCallbacks& table()
    {
        // A data line holds the tag, the bytes, the length, the two numbers and the two flags, for
        // example "data 42 [AABB] 2 0 0 true false". A null pointer is written as "null", so it
        // differs from data that is present but empty.
        static const lon_driver::HostNiCallbacks callbacks = {
            [](int32_t tag, const uint8_t* data, int32_t length, int32_t a, int32_t b, bool success, bool update) {
                get().add("data " + std::to_string(tag) + " [" + (data ? hexOf(data, length) : "null") + "] " +
                          std::to_string(length) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                          (success ? "true" : "false") + " " + (update ? "true" : "false"));
            },
            [](int32_t tag) { get().add("fail " + std::to_string(tag)); },
            [](const uint8_t* own, const uint8_t* record, int32_t length) {
                get().add("pin " + hexOf(own, 6) + " " + hexOf(record, length) + " " + std::to_string(length));
            },
            [](const lonstack::LtMsgIn* m) { get().add("explicit " + std::to_string(m->getCode())); },
            [](int32_t id, bool success, const lonstack::LtRespIn* r) {
                get().add("explicit result " + std::to_string(id) + (success ? " ok " : " fail ") +
                          (r ? std::to_string(r->getCode()) : "none"));
            },
            [](bool success) { get().add(std::string("file complete ") + (success ? "ok" : "fail")); },
            [](const lonstack::LtMsgIn* m) { get().add("file packet " + std::to_string(m->getDataLength())); },
            [](int32_t window) { get().add("file window " + std::to_string(window)); },
        };
        return callbacks;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

// Runs the default network with the stack's clock standing and puts the recorder in place of the
// node's callbacks. Tests can then compare three things: what a device received, what the caller
// got back, and which callbacks were called.
class HostNIRequests : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        // Drops lines left by an earlier test; otherwise the first comparison of this one would
        // see them.
        Recorder::get().take();
        // Both tables are remembered before the change. The device callbacks are installed again
        // as they were and only the interface's own are replaced.
        _savedDevice = lon_driver::hostDeviceCallbacks();
        _savedNi = lon_driver::hostNiCallbacks();
        lon_driver::installHostCallbacks(_savedDevice, &Recorder::table());
    }
    void TearDown() override
    {
        // The saved tables return before the base class takes the network down, so what that sets
        // off no longer lands in the recorder and the next fixture starts from the original
        // callbacks.
        lon_driver::installHostCallbacks(_savedDevice, _savedNi);
        LonSimFixture::TearDown();
    }
    // Needed where a request ends only through a timer. A smaller step gives the threads more real
    // time for each stretch of simulated time, which matters when an answer has to arrive before
    // the retries run out.
    bool callAdvancing(const std::function<bool(HostNI&)>& request, uint64_t stepMs = 64)
    {
        return whileAdvancing([&] { return callHostNi(request); }, stepMs);
    }
    // Service and data of the newest message, joined by a space. A message without data ends in
    // that space, which explains expected texts such as "ackd ".
    std::string lastReceived(const std::string& node, int code)
    {
        const auto records = received(node, code);
        return records.empty() ? "none" : records.back().service + " " + records.back().data;
    }
    // Waits in real time, up to 5000 sleeps of a millisecond, and does not move the stack's clock.
    // It suits callbacks that follow an answer; one that follows a timeout needs advanceUntil
    // instead.
    bool waitRecorded(size_t count)
    {
        for (int i = 0; i < 5000 && Recorder::get().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Recorder::get().size() >= count;
    }

    const lon_driver::HostDeviceCallbacks* _savedDevice = nullptr;
    const lon_driver::HostNiCallbacks* _savedNi = nullptr;
};

lonstack::LtDomainConfiguration domain11(int subnet, int node)
{
    return lonstack_test::domainEntry(0, "11", subnet, node);
}

// The classic entry as the call log shows it: its 6-byte key masked.
std::string loggedDomain(int subnet, int node)
{
    // The entry has 15 bytes: nine are shown as 18 digits, and the six of the key appear as twelve
    // stars. Expected texts have to be masked in the same way, or they would not match the call
    // log.
    uint8_t bytes[15];
    domain11(subnet, node).toLonTalk(bytes, 15, 0);
    return hexOf(bytes, 9) + std::string(12, '*');
}

// Covers the form of each request on the wire: code, service, and the order and width of the data.
// Each case names the device that should receive it. For a far side that is the router's near
// side, under 0x7E.
TEST_F(HostNIRequests, EveryBuilderSendsItsCodeServiceAndData)
{
    lonstack::LtAddressConfiguration address(1);
    address.setAddressType(1);
    address.setSubnet(1);
    address.setNode(6);
    uint8_t form1[5];
    uint8_t form2[10];
    // The expected entry bytes come from the same conversion the node's values offer, so these
    // cases check the index and framing around the entry and not the layout inside it. The lengths
    // tell the forms apart: 5 bytes classic, 10 expanded.
    ASSERT_EQ(5, address.toLonTalk(form1, 5, 1));
    ASSERT_EQ(10, address.toLonTalk(form2, 10, 2));
    lonstack::LtNetworkVariableConfiguration nvEntry(0, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    nvEntry.setSelector(0x0010);
    nvEntry.setAddressTableIndex(1);
    uint8_t nvForm1[3];
    uint8_t nvForm2[6];
    // The same for a variable's entry: 3 bytes in the classic form and 6 in the expanded one.
    ASSERT_EQ(3, nvEntry.toLonTalk(nvForm1, 3, 1, 1, 0));
    ASSERT_EQ(6, nvEntry.toLonTalk(nvForm2, 6, 1, 2, 0));
    // Shared by the cases that need somewhere to put an answer. What lands in it is not checked
    // here, only the request.
    uint8_t bytes[16] = {};
    uint8_t block[16] = {};
    int version = 0;
    int caps = 0;
    lonstack::LtAddressConfiguration queried(1);
    lonstack::LtNetworkVariableConfiguration queriedNv(1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    // The domain, table and segment chosen here are packed into one data byte, the C2 that the
    // router table case expects.
    HostNI::RouterSegment groups1;
    groups1.domainIndex = 1;
    groups1.table = 1;
    groups1.segment = 2;
    const uint8_t zero[] = {0};

    // Index 254 still fits one byte, FE. The value FF announces a 16-bit index, so 255 itself has
    // to be sent as FF 00FF. The far-side write reads 6E 02 000F 01 04 00: the code, mode 2,
    // offset 15, one byte, the form 4 and the data.
    const struct {
        const char* what;
        std::function<bool(HostNI&)> request;
        const char* node;
        int code;
        std::string expected; // service and data as the device received them
    } cases[] = {
        {"fetch of index 254: one index byte", [](HostNI& n) { return n.fetchNv(120, kFcu1, 254, 512, 3, false); },
         "fcu1", 0x73, "request FE"},
        {"fetch of index 255: escaped", [](HostNI& n) { return n.fetchNv(121, kFcu1, 255, 512, 3, false); }, "fcu1",
         0x73, "request FF00FF"},
        {"fetch of a value, waited for",
         [&](HostNI& n) { return n.fetchNvValue(&kFcu1, 1, 512, 3, bytes, 2, false) == 2; }, "fcu1", 0x73,
         "request 01"},
        {"far-side memory write: escaped, the code first",
         [&](HostNI& n) { return n.writeMemory(&kRtr1, 512, 3, 15, 2, 4, zero, 1, true, false); }, "rtr1", 0x7E,
         "request 6E02000F010400"},
        {"memory write in blocks: 16 bytes a block",
         [&](HostNI& n) { return n.writeMemory(&kFcu1, 512, 3, 0x4000, 7, 0, block, 1, false, false); }, "fcu1", 0x6E,
         "request 07400001" + std::string("00") + std::string(32, '0')},
        {"clear status", [](HostNI& n) { return n.clearStatus(&kFcu1, 512, 3, false, false); }, "fcu1", 0x53,
         "request "},
        {"checksum: acknowledged, not waited for",
         [](HostNI& n) { return n.recalcChecksum(&kFcu1, 512, 3, false, false); }, "fcu1", 0x6F, "ackd 01"},
        {"full version", [&](HostNI& n) { return n.queryFullVersion(&kFcu1, 512, 3, bytes, false, false); }, "fcu1",
         0x59, "request "},
        {"version", [&](HostNI& n) { return n.queryVersion(&kFcu1, 512, 3, version, caps, false, false); }, "fcu1",
         0x60, "request 01"},
        {"domain: index then the entry",
         [](HostNI& n) { return n.updateDomain(&kFcu1, 512, 3, 0, domain11(1, 5), false, false, false); }, "fcu1",
         0x63, "request 00" + loggedDomain(1, 5)},
        {"domain of the far side: escaped",
         [](HostNI& n) { return n.updateDomain(&kRtr1, 512, 3, 0, domain11(2, 9), false, true, false); }, "rtr1", 0x7E,
         "request 6300" + loggedDomain(2, 9)},
        {"domain, expanded",
         [](HostNI& n) { return n.updateDomain(&kFcu2, 512, 3, 0, domain11(1, 6), true, false, false); }, "fcu2", 0x70,
         "request 25020000" + loggedDomain(1, 6)},
        {"address entry: index then the classic entry",
         [&](HostNI& n) { return n.updateAddress(&kFcu1, 512, 3, address, false, false); }, "fcu1", 0x66,
         "request 01" + hexOf(form1, 5)},
        {"address entry, expanded: 16-bit index, the long entry",
         [&](HostNI& n) { return n.updateAddress(&kFcu2, 512, 3, address, true, false); }, "fcu2", 0x70,
         "request 25030001" + hexOf(form2, 10)},
        {"address query: index then the entry's bytes, here an unbound one",
         [&](HostNI& n) { return n.queryAddress(&kFcu1, 512, 3, queried, false); }, "fcu1", 0x67,
         "request 010000000000"},
        {"variable configuration: index then the entry",
         [&](HostNI& n) { return n.updateNvConfig(&kFcu1, 512, 3, nvEntry, false, false); }, "fcu1", 0x6B,
         "request 00" + hexOf(nvForm1, 3)},
        {"variable configuration, expanded",
         [&](HostNI& n) { return n.updateNvConfig(&kFcu2, 512, 3, nvEntry, true, false); }, "fcu2", 0x70,
         "request 25050000" + hexOf(nvForm2, 6)},
        {"variable configuration query",
         [&](HostNI& n) { return n.queryNvConfig(&kFcu1, 512, 3, queriedNv, false); }, "fcu1", 0x68, "request 01"},
        {"clear a table", [](HostNI& n) { return n.clearTable(&kFcu2, 512, 3, 3, false); }, "fcu2", 0x70,
         "request 20030000FFFF"},
        {"untracked update",
         [](HostNI& n) { return n.sendNvUpdateUntracked(&kFcu1, kValue, 2, 0x10, 512, 3, false); }, "fcu1", 0x80,
         "ackd 101388"},
        {"node mode", [](HostNI& n) { return n.setNodeMode(&kFcu2, 1, 512, 3, false, false); }, "fcu2", 0x6C,
         "ackd 01"},
        {"offline", [](HostNI& n) { return n.setOnline(&kFcu2, false, 512, 3, false, false); }, "fcu2", 0x6C,
         "ackd 0000"},
        {"online", [](HostNI& n) { return n.setOnline(&kFcu2, true, 512, 3, false, false); }, "fcu2", 0x6C,
         "ackd 0100"},
        {"state change: waited for", [](HostNI& n) { return n.changeState(&kFcu2, 4, 512, 3, false, false); }, "fcu2",
         0x6C, "request 0304"},
        {"wink: acknowledged", [](HostNI& n) { return n.wink(&kFcu1, 512, 3, false, false); }, "fcu1", 0x70, "ackd "},
        {"wink of the far side", [](HostNI& n) { return n.wink(&kRtr1, 512, 3, true, false); }, "rtr1", 0x7E,
         "ackd 70"},
        {"router table of domain 1's groups, segment 2",
         [&](HostNI& n) { return n.queryRouterTable(&kRtr1, 512, 3, groups1, bytes, false, false); }, "rtr1", 0x7B,
         "request C2"},
        {"file transfer without",
         [](HostNI& n) { return n.sendFileTransferMessage(1, 6, 512, 3, 0x06, kValue, 2, false, false); }, "fcu2",
         0x3E, "unackd 061388"},
        {"file transfer with a window answer",
         [](HostNI& n) { return n.sendFileTransferMessage(1, 6, 512, 3, 0x05, kValue, 2, true, false); }, "fcu2", 0x3E,
         "request 051388"},
        {"reset: unacknowledged", [](HostNI& n) { return n.resetNode(&kFcu2, 512, 3, false, false); }, "fcu2", 0x6C,
         "unackd 0200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Many cases use the same node and code, 0x6C on fcu2 above all, so success is measured as
        // one message more than before the call.
        const size_t before = received(c.node, c.code).size();
        // Small steps: an answer through the simulated router needs real time on a loaded
        // machine, and bigger steps would run its retries out first.
        EXPECT_TRUE(callAdvancing(c.request, 8));
        // What is not waited for may wait behind another request's retries.
        ASSERT_TRUE(advanceUntil([&] { return received(c.node, c.code).size() > before; }));
        // Compares service and data together, so a request sent acknowledged where it should be
        // waited for fails here even when its bytes are right.
        EXPECT_EQ(c.expected, lastReceived(c.node, c.code));
    }
}

// Reads values back from devices, in part after writing them through the same interface, and then
// shows what version queries do with refused and shortened answers.
TEST_F(HostNIRequests, AnswersAreReadIntoTheCallersValues)
{
    // A value copied up to the caller's length.
    uint8_t value[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    // Starts at a number that is neither a success nor a count, so the assertion cannot pass on an
    // untouched variable.
    int copied = -2;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return (copied = n.fetchNvValue(&kFcu1, 1, 512, 3, value, 1, false)) >= 0; }));
    // The device holds the two bytes 00C8. With room for one, only 00 is copied and the result is
    // 1; the three marks behind it stay.
    EXPECT_EQ(1, copied);
    EXPECT_EQ("005A5A5A", hexOf(value, 4));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return (copied = n.fetchNvValue(&kFcu1, 1, 512, 3, value, 4, false)) >= 0; }));
    // With room for four the result is the length of the value, 2, and not the size of the buffer.
    // The last two bytes keep their mark.
    EXPECT_EQ(2, copied);
    EXPECT_EQ("00C85A5A", hexOf(value, 4));

    // What was written reads back.
    lonstack::LtAddressConfiguration address(2);
    address.setAddressType(1);
    address.setSubnet(1);
    address.setNode(6);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.updateAddress(&kFcu1, 512, 3, address, false, false); }));
    // The fresh object carries only the index to ask for; type, subnet and node must come from the
    // device. The index is checked as well, to show that reading the answer keeps it.
    lonstack::LtAddressConfiguration back(2);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryAddress(&kFcu1, 512, 3, back, false); }));
    EXPECT_EQ(1, back.getAddressType());
    EXPECT_EQ(6, back.getNode());
    EXPECT_EQ(2, back.getIndex());

    lonstack::LtNetworkVariableConfiguration nv(1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    nv.setSelector(0x0123);
    nv.setOutput(true);
    nv.setAddressTableIndex(2);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.updateNvConfig(&kFcu1, 512, 3, nv, false, false); }));
    // Starts without the selector and address index written above, so finding 0x0123 and 2 in it
    // proves that they came from the device.
    lonstack::LtNetworkVariableConfiguration nvBack(1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryNvConfig(&kFcu1, 512, 3, nvBack, false); }));
    EXPECT_EQ(0x0123, nvBack.getSelector());
    EXPECT_EQ(2, nvBack.getAddressTableIndex());
    EXPECT_FALSE(nvBack.isAlias());
    EXPECT_EQ(1, nvBack.getIndex());

    // Index 1 is written and read, so an index that was dropped on the way would give the entry at
    // 0 and show as a different subnet and node.
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.updateDomain(&kFcu2, 512, 3, 1, domain11(2, 7), false, false, false); }));
    lonstack::LtDomainConfiguration domain;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryDomain(&kFcu2, 512, 3, domain, false, 1); }));
    EXPECT_EQ(2, domain.getSubnet());
    EXPECT_EQ(7, domain.getNode());

    // State 2 is unconfigured. The status query afterwards confirms that the device took the
    // change and did not merely answer the request.
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.changeState(&kFcu2, 2, 512, 3, false, false); }));
    lonstack::LtStatus status;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&kFcu2, 512, 3, status, false); }));
    EXPECT_EQ(lonstack::LtStatus::STATE_UNCONFIGURED, status.getNodeState() & lonstack::LtStatus::STATE_MASK);

    // The version: a device of the first version refuses the request with code 0.
    int version = -1;
    int caps = -1;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryVersion(&kFcu1, 512, 3, version, caps, false, false); }));
    EXPECT_GE(version, 1);
    setFault("fcu1", R"({"code": "0x60", "sub": 1, "do": "failCode"})");
    // A refusal counts as an answer here: the call succeeds and gives version 1 with no
    // capabilities.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryVersion(&kFcu1, 512, 3, version, caps, false, false); }));
    EXPECT_EQ(1, version);
    EXPECT_EQ(0, caps);
    // An answer too short to hold the version leaves both alone.
    net.clearFaults("fcu1");
    setFault("fcu1", R"({"code": "0x60", "sub": 1, "do": "length", "value": 3})");
    // Nines mark both values. The call below returns true although it fills in neither, so a
    // caller has to set them beforehand to notice that nothing was read.
    version = 9;
    caps = 9;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryVersion(&kFcu1, 512, 3, version, caps, false, false); }));
    EXPECT_EQ(9, version);
    EXPECT_EQ(9, caps);

    // The full version: at most five bytes, fewer when the answer is shorter.
    uint8_t full[8];
    std::memset(full, 0x5A, sizeof(full));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryFullVersion(&kFcu2, 512, 3, full, false, false); }));
    // The buffer is larger than the five bytes the call may write, so the sixth shows whether it
    // goes too far.
    EXPECT_EQ(0x5A, full[5]);
    setFault("fcu2", R"({"code": "0x59", "do": "length", "value": 2})");
    std::memset(full, 0x5A, sizeof(full));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryFullVersion(&kFcu2, 512, 3, full, false, false); }));
    // An answer of two bytes is accepted and the third byte keeps its mark. The result alone does
    // not tell the caller how many bytes were filled.
    EXPECT_EQ(0x5A, full[2]);
}

// Sets a mark in each value, makes the device refuse or shorten the answer, and checks that the
// call reports failure and the mark is still there. The faults add up over the test, but each one
// is bound to its own code.
TEST_F(HostNIRequests, AFailedRequestLeavesTheCallersValuesAlone)
{
    uint8_t value[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    setFault("fcu1", R"({"code": "0x73", "do": "failCode"})");
    // A failed fetch is reported by a negative number. Zero or more is a count of bytes, so a test
    // for non-zero would take a failure for success.
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.fetchNvValue(&kFcu1, 1, 512, 3, value, 4, false) >= 0; }));
    EXPECT_EQ("5A5A5A5A", hexOf(value, 4));

    setFault("fcu1", R"({"code": "0x67", "do": "failCode"})");
    lonstack::LtAddressConfiguration address(1);
    address.setNode(77);
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryAddress(&kFcu1, 512, 3, address, false); }));
    EXPECT_EQ(77, address.getNode());

    // The classic entry has three bytes, so two are not enough to read any part of it.
    setFault("fcu1", R"({"code": "0x68", "do": "length", "value": 2})");
    lonstack::LtNetworkVariableConfiguration nv(1, lonstack::LtNetworkVariableConfigurationBase::NV_KIND, 0);
    nv.setSelector(0x0777);
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryNvConfig(&kFcu1, 512, 3, nv, false); }));
    EXPECT_EQ(0x0777, nv.getSelector());

    setFault("fcu1", R"({"code": "0x59", "do": "failCode"})");
    uint8_t full[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryFullVersion(&kFcu1, 512, 3, full, false, false); }));
    EXPECT_EQ("0102030405", hexOf(full, 5));

    // Refusals of what only says it was done.
    setFault("fcu1", R"({"code": "0x6C", "do": "failCode"})");
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.changeState(&kFcu1, 4, 512, 3, false, false); }));
    setFault("fcu1", R"({"code": "0x53", "do": "failCode"})");
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.clearStatus(&kFcu1, 512, 3, false, false); }));
    setFault("fcu1", R"({"code": "0x70", "do": "silence"})");
    // Silence ends only when the retries have run out, so this one needs the moving clock; the
    // refusals above come back as answers at once.
    EXPECT_FALSE(callAdvancing([](HostNI& n) { return n.wink(&kFcu1, 512, 3, false, false); }));
    // A write without its data is not sent.
    const size_t calls = messagesReceived();
    // The count says two bytes but the pointer is null. The call has to fail before it builds a
    // message, which the unchanged number of received messages confirms.
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.writeMemory(&kFcu1, 512, 3, 0, 2, 4, nullptr, 2, false, false); }));
    EXPECT_EQ(calls, messagesReceived());
}

// Requests to the node's own id are carried out on its own stack. The status query in between
// shows that setting it offline and online took effect and was not just reported as done.
TEST_F(HostNIRequests, TheNodeItselfIsAnsweredWithoutAMessage)
{
    const LtUniqueId own = ni->getOwnUniqueId();
    // Compares the network's whole call log and not the messages of one device, so anything the
    // node put on the wire would show.
    const size_t calls = net.calls().size();
    lonstack::LtStatus status;
    EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.setOnline(&own, false, 512, 3, false, false); }));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&own, 512, 3, status, false); }));
    // The offline flag sits beside the state in the same number, so it is picked out with its own
    // bit.
    EXPECT_NE(0, status.getNodeState() & lonstack::LtStatus::SOFT_OFFLINE) << "offline";
    EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.setOnline(&own, true, 512, 3, false, false); }));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&own, 512, 3, status, false); }));
    EXPECT_EQ(0, status.getNodeState() & lonstack::LtStatus::SOFT_OFFLINE) << "online again";
    EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.clearStatus(&own, 512, 3, false, false); }));
    EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.resetNode(&own, 512, 3, false, false); }));
    EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.setRouterMode(&own, 1, 512, 3, false, false); }));
    EXPECT_EQ(calls, net.calls().size());
}

// Passes a null target to each request listed and expects a refusal without a message. A request
// newly added to the interface has to be entered in this list to be covered.
TEST_F(HostNIRequests, EveryRequestNeedsATarget)
{
    uint8_t bytes[8] = {};
    int a = 0;
    int b = 0;
    lonstack::LtAddressConfiguration address(0);
    lonstack::LtNetworkVariableConfiguration nv;
    const size_t calls = messagesReceived();
    // The fetch returns a count and not a bool, so it is compared with zero to fit the common
    // signature.
    const std::function<bool(HostNI&)> requests[] = {
        [](HostNI& n) { return n.clearStatus(nullptr, 512, 3, false, false); },
        [&](HostNI& n) { return n.fetchNvValue(nullptr, 1, 512, 3, bytes, 2, false) >= 0; },
        [&](HostNI& n) { return n.writeMemory(nullptr, 512, 3, 0, 2, 4, bytes, 1, false, false); },
        [](HostNI& n) { return n.recalcChecksum(nullptr, 512, 3, false, false); },
        [&](HostNI& n) { return n.queryFullVersion(nullptr, 512, 3, bytes, false, false); },
        [&](HostNI& n) { return n.queryVersion(nullptr, 512, 3, a, b, false, false); },
        [](HostNI& n) { return n.updateDomain(nullptr, 512, 3, 0, domain11(1, 1), false, false, false); },
        [&](HostNI& n) { return n.updateAddress(nullptr, 512, 3, address, false, false); },
        [&](HostNI& n) { return n.queryAddress(nullptr, 512, 3, address, false); },
        [&](HostNI& n) { return n.queryNvConfig(nullptr, 512, 3, nv, false); },
        [&](HostNI& n) { return n.updateNvConfig(nullptr, 512, 3, nv, false, false); },
        [](HostNI& n) { return n.clearTable(nullptr, 512, 3, 3, false); },
        [](HostNI& n) { return n.sendNvUpdateUntracked(nullptr, kValue, 2, 1, 512, 3, false); },
        [](HostNI& n) { return n.setNodeMode(nullptr, 1, 512, 3, false, false); },
        [](HostNI& n) { return n.setOnline(nullptr, true, 512, 3, false, false); },
        [](HostNI& n) { return n.resetNode(nullptr, 512, 3, false, false); },
        [](HostNI& n) { return n.changeState(nullptr, 4, 512, 3, false, false); },
        [](HostNI& n) { return n.wink(nullptr, 512, 3, false, false); },
    };
    for (size_t i = 0; i < sizeof(requests) / sizeof(requests[0]); ++i) {
        // The requests have no names here, so the index in the trace is what points to the one
        // that failed.
        SCOPED_TRACE(i);
        EXPECT_FALSE(callHostNi(requests[i]));
    }
    EXPECT_EQ(calls, messagesReceived());
}

// An unconfigured node refuses wink, state change and file transfer before sending. The count
// taken before the refusals is used again at the end, so the single message found there is the
// clear status.
TEST_F(HostNIRequests, AnUnconfiguredNodeSendsNothingButTheClearStatus)
{
    ni->goUnconfigured();
    const size_t calls = messagesReceived();
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.wink(&kFcu1, 512, 3, false, false); }));
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.changeState(&kFcu1, 4, 512, 3, false, false); }));
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.sendFileTransferMessage(1, 6, 512, 3, 1, kValue, 2, true, false); }));
    EXPECT_EQ(calls, messagesReceived());
    // Clearing a device's counters needs no configured node.
    EXPECT_TRUE(callHostNi([](HostNI& n) { return n.clearStatus(&kFcu1, 512, 3, false, false); }));
    EXPECT_EQ(calls + 1, messagesReceived());
}

// A response of the stack as it would hand one to the node.
lonstack::LtRespIn* response(int code, const std::vector<uint8_t>& data)
{
    // The object is allocated here and not deleted by the tests: respArrives takes it over, and
    // the node gives it back to the stack.
    auto* r = new lonstack::LtRespIn();
    r->setCode(code);
    r->setData(data.data(), static_cast<int>(data.size()));
    return r;
}

// Calls the node's entry points directly, without the network, to show how the tag chooses the
// receiver: 42 stands for a caller's tag, two fixed tags mean untracked and file transfer, and
// -500 stands for a request of the node itself.
TEST_F(HostNIRequests, WhatTheStackHandsBackGoesWhereItsTagSays)
{
    // The count falls by one for each response or message given back. These were not counted when
    // they were made, so at the end it must be lower by exactly the number handed in.
    const int unreleased = ni->getUnreleasedCount();
    int handed = 0;
    // A value answer has one byte of selector before the data, so 07 AA BB leaves AABB. A fetch
    // answer repeats the index: 10 is a single byte, while FF announces two more, so FF 00 10 55
    // leaves 55. The code -1 only marks the case that uses the untracked tag.
    const struct {
        const char* what;
        int code;
        std::vector<uint8_t> data;
        std::vector<std::string> expected;
    } responses[] = {
        {"a variable's value: the selector byte dropped", 0x85, {0x07, 0xAA, 0xBB},
         {"data 42 [AABB] 2 0 0 true false"}},
        {"a fetch answer: the escaped index echo dropped", 0x33, {0xFF, 0x00, 0x10, 0x55},
         {"data 42 [55] 1 0 0 true false"}},
        {"a fetch answer: the one-byte echo dropped", 0x33, {0x10, 0x55, 0x66}, {"data 42 [5566] 2 0 0 true false"}},
        {"a success without value", 0x33, {0x10}, {"data 42 [null] 0 0 0 true false"}},
        {"an escaped echo cut short counts as no value", 0x33, {0xFF, 0x00}, {"data 42 [null] 0 0 0 true false"}},
        {"a refusal with code 0: the update failed", 0x00, {}, {"fail 42"}},
        {"another refusal: only the completion tells", 0x13, {}, {}},
        {"an untracked tag's answer goes nowhere", -1, {0x01}, {}},
    };
    for (const auto& r : responses) {
        SCOPED_TRACE(r.what);
        // The tag stays the sender's until the completion.
        lonstack::LtMsgTag tag(r.code < 0 ? HostNI::TAG_UNTRACKED : 42);
        // The tag is passed as the address of a local object, so the node may not free it, while
        // the response becomes the node's to give back.
        ni->respArrives(&tag, response(r.code < 0 ? 0x33 : r.code, r.data));
        ++handed;
        EXPECT_EQ(r.expected, Recorder::get().take());
    }
    lonstack::LtMsgTag fileTag(HostNI::TAG_FILE_TRANSFER);
    ni->respArrives(&fileTag, response(0x25, {}));
    ++handed;
    // The window is the response's code itself: 0x25 is 37. The response needs no data.
    EXPECT_EQ(std::vector<std::string>{"file window 37"}, Recorder::get().take());

    // Completions.
    ni->msgCompletes(new lonstack::LtMsgTag(42), true);
    // Unlike the tags given with responses, those given with completions are allocated and then
    // left to the node.
    ni->msgCompletes(new lonstack::LtMsgTag(43), false);
    ni->msgCompletes(new lonstack::LtMsgTag(HostNI::TAG_UNTRACKED), true);
    ni->msgCompletes(new lonstack::LtMsgTag(HostNI::TAG_FILE_TRANSFER), false);
    // A tag of the node's own that nobody waits for any more.
    ni->msgCompletes(new lonstack::LtMsgTag(-500), true);
    lonstack::LtMsgTag ownTag(-500);
    ni->respArrives(&ownTag, response(0x31, {1}));
    ++handed;
    // Only three of the five completions reach a callback. A caller's tag is reported with the
    // update flag set and no data, the file transfer through its own callback, and the untracked
    // tag and -500 not at all.
    EXPECT_EQ((std::vector<std::string>{"data 42 [null] 0 0 0 true true", "data 43 [null] 0 0 0 false true",
                                        "file complete fail"}),
              Recorder::get().take());

    // Messages that arrive.
    auto arrival = [](int code, int length) {
        // Fills the message with 1, 2, 3 and so on, so the expected text shows that the bytes
        // arrive complete and in order.
        auto* m = new lonstack::LtMsgIn();
        m->setCode(code);
        std::vector<uint8_t> data(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
        m->setData(data.data(), length);
        return m;
    };
    // The code decides who hears of an arrival: 127 goes to the pin callback together with the
    // node's own id, 62 to the file transfer, and another code such as 0x10 to the explicit one.
    ni->msgArrives(arrival(127, 14));
    ni->msgArrives(arrival(62, 5));
    ni->msgArrives(arrival(0x10, 1));
    handed += 3;
    const std::string own = hexOf(ni->getOwnUniqueId().getData(), 6);
    EXPECT_EQ((std::vector<std::string>{"pin " + own + " 0102030405060708090A0B0C0D0E 14", "file packet 5",
                                        "explicit 16"}),
              Recorder::get().take());
    // Each one was given back to the stack.
    EXPECT_EQ(unreleased - handed, ni->getUnreleasedCount());
}

// What is unacknowledged and not tracked ends without a completion and holds no tag; the
// rest completes as before, also the unacknowledged file-transfer packets, whose transfer
// moves on at their completion.
TEST_F(HostNIRequests, UnacknowledgedMessagesNobodyWaitsForEndWithoutACompletion)
{
    // The copies follow from the retry count of a repeated broadcast: three retries give four
    // copies, none gives one. A fetch reports twice under its tag, first the value and then the
    // completion.
    const struct {
        const char* what;
        std::function<bool(HostNI&)> send;
        std::vector<std::string> nodes; // each of them receives it
        int code;
        size_t copies; // how often each node receives it
        std::string expected; // its service and data as the devices received them
        std::vector<std::string> reported; // what the callbacks heard
    } cases[] = {
        {"respond-to-query broadcast, repeated", [](HostNI& n) { return n.respondToQuery(nullptr, 0, 512, 3, true); },
         {"fcu1", "fcu2"}, 0x62, 4, "unackdRpt 01", {}},
        {"respond-to-query broadcast, sent once", [](HostNI& n) { return n.respondToQuery(nullptr, 0, 512, 0, false); },
         {"fcu1", "fcu2"}, 0x62, 1, "unackdRpt 00", {}},
        {"respond-to-query to one device: acknowledged",
         [](HostNI& n) { return n.respondToQuery(&kFcu1, 0, 512, 3, true); }, {"fcu1"}, 0x62, 1, "ackd 01", {}},
        {"node mode: acknowledged", [](HostNI& n) { return n.setNodeMode(&kFcu2, 1, 512, 3, false, false); },
         {"fcu2"}, 0x6C, 1, "ackd 01", {}},
        {"update under the caller's tag",
         [](HostNI& n) { return n.sendNvUpdate(42, kFcu1, kValue, 2, 0x10, 512, 3, false); }, {"fcu1"}, 0x80, 1,
         "ackd 101388", {"data 42 [null] 0 0 0 true true"}},
        {"fetch under the caller's tag", [](HostNI& n) { return n.fetchNv(43, kFcu1, 1, 512, 3, false); }, {"fcu1"},
         0x73, 1, "request 01", {"data 43 [00C8] 2 0 0 true false", "data 43 [null] 0 0 0 true true"}},
        {"file-transfer packet without a window answer",
         [](HostNI& n) { return n.sendFileTransferMessage(1, 6, 512, 3, 0x06, kValue, 2, false, false); }, {"fcu2"},
         0x3E, 1, "unackd 061388", {"file complete ok"}},
        {"reset", [](HostNI& n) { return n.resetNode(&kFcu2, 512, 3, false, false); }, {"fcu2"}, 0x6C, 1,
         "unackd 0200", {}},
        {"reset of the far side", [](HostNI& n) { return n.resetNode(&kRtr1, 512, 3, true, false); }, {"rtr1"}, 0x7E,
         1, "unackd 6C0200", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Captures from the lowest level the check needs, before the send, so that a message about
        // an unexpected completion cannot be missed.
        LogCapture log(base::Logger::DEBUG);
        std::vector<size_t> before;
        // The counts are taken per device, since a broadcast must reach each of the listed nodes
        // with the full number of copies.
        for (const std::string& node : c.nodes) before.push_back(received(node, c.code).size());
        ASSERT_TRUE(callHostNi(c.send));
        for (size_t i = 0; i < c.nodes.size(); ++i) {
            ASSERT_TRUE(advanceUntil([&] { return received(c.nodes[i], c.code).size() >= before[i] + c.copies; }));
            EXPECT_EQ(c.expected, lastReceived(c.nodes[i], c.code)) << c.nodes[i];
        }
        // The stack sends one message at a time and hands back in order: what it reports of
        // the message comes before the answer to a request sent after it.
        lonstack::LtStatus status;
        // This query serves as a fence: once it is answered, whatever the stack had to report
        // about the case's message has been handed over, so an empty list of callbacks is a result
        // and not a matter of timing.
        EXPECT_TRUE(callAdvancing([&](HostNI& n) { return n.queryStatus(&kFcu1, 512, 3, status, false); }, 8));
        // A tag still held here would belong to a message whose completion did not come.
        ASSERT_TRUE(advanceUntil([&] { return ni->getTagsHeld() == 0; }));
        EXPECT_EQ(c.reported, Recorder::get().take());
        EXPECT_EQ(0u, occurrences(log.text(), "a completion it did not ask for"));
    }
}

// While a broadcast repeats, only the update queued behind it holds a tag, and a node that
// goes then frees that one.
TEST_F(HostNIRequests, ARepeatingBroadcastHoldsNoTagAlsoWhenItsNodeGoes)
{
    // The clock stands after this call, so with fifteen repeats still to come the broadcast stays
    // at the head of the queue for the rest of the test.
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.respondToQuery(nullptr, 0, 2048, 15, true); }));
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.sendNvUpdate(42, kFcu1, kValue, 2, 0x10, 512, 3, false); }));
    ASSERT_TRUE(waitReceived("fcu2", 0x62));
    // The one tag is that of update 42, which cannot go out yet. The broadcast would make it two
    // if it held one.
    EXPECT_EQ(1u, ni->getTagsHeld());
    // Removes the node while one message is repeating and another is waiting. Afterwards a lookup
    // must give null and not the old address.
    ni.reset();
    CMutexLock guard;
    EXPECT_EQ(nullptr, HostNI::getHostNI(guard));
}

TEST_F(HostNIRequests, ARequestWithoutCompletionEndsAfterFifteenSecondsWithAnError)
{
    setFault("fcu1", R"({"code": "0x51", "do": "silence"})");
    LogCapture log(base::Logger::DEBUG);
    const uint64_t start = clock.clock().monotonicMs();
    uint64_t ended = 0;
    lonstack::LtStatus status;
    // The stack tries for longer than the node waits. The clock moves in small steps: a
    // caller held up for a few milliseconds under load sees it only a little past the end.
    EXPECT_FALSE(callAdvancing(
        [&](HostNI& n) {
            const bool ok = n.queryStatus(&kFcu1, 2048, 15, status, false);
            // Read inside the request, directly after it returns. Outside, the helper might
            // already have moved the clock further and the measured time would be too long.
            ended = clock.clock().monotonicMs();
            return ok;
        },
        8));
    EXPECT_GE(ended - start, 15000u);
    // The upper bound leaves room for the clock steps taken before the waiting caller wakes, and
    // still shows that the node's limit ended the wait and not the stack's last retry.
    EXPECT_LT(ended - start, 15000u + 500u);
    const std::string text = log.text();
    const size_t at = text.find("LON NI has an error while waiting for completion of a message.\n");
    ASSERT_NE(std::string::npos, at);
    // Finds the start of the log line that holds the message, so that the level is looked for in
    // this line only and an error logged elsewhere does not satisfy the check.
    const size_t line = text.rfind('\n', at);
    EXPECT_NE(std::string::npos, text.substr(line == std::string::npos ? 0 : line, at - line).find("ERROR"));
}

// The caller gives up before the stack does, so the completion comes for a tag nobody waits for.
// It must be logged and dropped, and must not reach a callback that would take it for one of its
// own.
TEST_F(HostNIRequests, TheLateCompletionOfATimedOutRequestReachesNoCallback)
{
    setFault("fcu1", R"({"code": "0x51", "do": "silence"})");
    LogCapture log(base::Logger::DEBUG);
    lonstack::LtStatus status;
    EXPECT_FALSE(callAdvancing([&](HostNI& n) { return n.queryStatus(&kFcu1, 2048, 15, status, false); }));
    // The log is only looked at, without waiting, because advanceUntil does the repeating. The
    // larger step brings the stack's remaining retries to their end sooner.
    ASSERT_TRUE(advanceUntil([&] { return log.waitFor("drops the completion of tag -11", 0); }, 256));
    EXPECT_TRUE(Recorder::get().take().empty());
}

TEST_F(HostNIRequests, AQueryIdAnswersAtTheFirstDeviceAndItsBroadcastEndsUnheard)
{
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.respondToQuery(nullptr, 0, 512, 3, true); }));
    // Three retries make four copies. The respond-to-query must have finished repeating, since it
    // holds the queue and the Query ID could not go out while the clock stands.
    ASSERT_TRUE(advanceUntil([this] { return received("fcu2", 0x62).size() >= 4; }));
    LogCapture log(base::Logger::DEBUG);
    const uint64_t before = clock.clock().monotonicMs();
    uint8_t identity[14] = {};
    // With the clock standing: neither a retry nor the broadcast's end came first.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryId(0, 512, 3, false, identity, 14); }));
    // No simulated time passed, so the answer of the first device ended the call.
    EXPECT_EQ(before, clock.clock().monotonicMs());
    EXPECT_EQ(1u, received("fcu1", 0x61).size());
    // The broadcast's retries, the other devices' answers and its completion come later
    // and go nowhere.
    ASSERT_TRUE(advanceUntil([&] { return log.waitFor("drops the completion of tag", 0); }));
    EXPECT_TRUE(Recorder::get().take().empty());
}

// The caller builds the message itself and gives an id, which comes back with the result. The
// first request is answered; the second meets a silent device and has to report failure under its
// own id.
TEST_F(HostNIRequests, AnExplicitRequestReportsItsResultUnderTheCallersId)
{
    ASSERT_TRUE(callHostNi([](HostNI& n) {
        lonstack::LtMsgOut* m = n.allocRequest();
        // Allocation can give null, and the message must not be touched then; returning false
        // makes the surrounding assertion fail.
        if (!m) return false;
        m->getAddress().setUniqueId(0, 0, kFcu1, 512, 3);
        m->setServiceType(lonstack::LT_REQUEST);
        m->setCode(0x51);
        return n.sendExplicit(m, 77);
    }));
    // An answer needs no timer, so waiting in real time is enough. The code of the response to
    // 0x51 is 0x31, which the recorder writes as 49.
    ASSERT_TRUE(waitRecorded(1));
    EXPECT_EQ(std::vector<std::string>{"explicit result 77 ok 49"}, Recorder::get().take());
    setFault("fcu1", R"({"code": "0x51", "do": "silence"})");
    ASSERT_TRUE(callHostNi([](HostNI& n) {
        lonstack::LtMsgOut* m = n.allocRequest();
        if (!m) return false;
        // One retry instead of three, so the failure comes after less simulated time.
        m->getAddress().setUniqueId(0, 0, kFcu1, 512, 1);
        m->setServiceType(lonstack::LT_REQUEST);
        m->setCode(0x51);
        return n.sendExplicit(m, 78);
    }));
    ASSERT_TRUE(advanceUntil([this] { return Recorder::get().size() >= 1; }));
    // A failed request has no response object; the callback gets null, which the recorder writes
    // as "none".
    EXPECT_EQ(std::vector<std::string>{"explicit result 78 fail none"}, Recorder::get().take());
}

// Takes the lock twice on one thread and lets a second thread try for it. The second must stay out
// until the outer guard is gone, not merely the inner one.
TEST_F(HostNIRequests, TheStackLockIsTakenAgainOnItsThreadAndHeldAgainstOthers)
{
    std::atomic<bool> got{false};
    // Declared outside the guarded blocks so that it can be joined after both guards have gone.
    // Joining while the outer one still holds the lock would wait without end.
    std::thread other;
    {
        CMutexLock outer;
        ASSERT_EQ(ni.get(), HostNI::getHostNI(outer));
        {
            CMutexLock inner;
            // On the same thread this does not wait.
            ASSERT_EQ(ni.get(), HostNI::getHostNI(inner));
            other = std::thread([&] {
                CMutexLock guard;
                HostNI::getHostNI(guard);
                // Set only after the lookup has returned, so a true value means that the thread
                // got past the lock.
                got = true;
            });
            // The pause gives the other thread time to reach the lock. If it starts late the check
            // still passes, so a slow machine cannot cause a false failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(got.load());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got.load()) << "the outer guard still holds it";
    }
    other.join();
    EXPECT_TRUE(got.load());
}

// The device is silent and the clock stands, so neither an answer nor a timeout can end the
// request. Only the removal of the node can wake the caller.
TEST_F(HostNIRequests, ANodeThatGoesWakesItsWaitingCallerAtOnce)
{
    setFault("fcu1", R"({"code": "0x51", "do": "silence"})");
    // The starting value -1 tells a call that has not ended from one that returned false, which is
    // stored as 0.
    std::atomic<int> answer{-1};
    std::atomic<int64_t> wokenAt{0};
    std::thread caller([&] {
        lonstack::LtStatus status;
        answer = callHostNi([&](HostNI& n) { return n.queryStatus(&kFcu1, 512, 3, status, false); }) ? 1 : 0;
        // Taken in the caller's thread at the moment it wakes, so the time the join needs does not
        // count. The tick count is stored because the value passes between threads through an
        // atomic integer.
        wokenAt = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    // The device has the request, so it has been sent before the node is removed; otherwise the
    // test might only show that a lookup without a node fails.
    ASSERT_TRUE(waitReceived("fcu1", 0x51));
    const auto goes = std::chrono::steady_clock::now();
    ni.reset();
    caller.join();
    EXPECT_EQ(0, answer.load());
    const auto woken = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(wokenAt.load()));
    // Measured in real time, as the stack's clock does not move. The bound leaves room for
    // scheduling but not for a wait that ends by a long timeout.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(woken - goes).count(), 100);
    // Nobody finds it any more.
    CMutexLock guard;
    EXPECT_EQ(nullptr, HostNI::getHostNI(guard));
}

} // namespace
