// The driver's host network interface on the virtual network: its tags, the requests it
// builds as the devices see them, where their answers go, the router-table requests, and
// how it goes while a caller waits.

#include "OXA_driver/LonBusTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lonstack::LtUniqueId;

namespace {

// Requests addressed to these ids are recorded under the device names fcu1, fcu2 and rtr1, so the
// ids must match the simulated network. Device fcu2 is also reached below as subnet 1, node 6.
const LtUniqueId kFcu1 = lon_driver::NeuronId("0A0000000001").toLtUniqueId();
const LtUniqueId kFcu2 = lon_driver::NeuronId("0A0000000002").toLtUniqueId();
const LtUniqueId kRtr1 = lon_driver::NeuronId("0A0000000010").toLtUniqueId();
// The two value bytes, which appear as 1388 at the end of each write's recorded data.
const uint8_t kValue[] = {0x13, 0x88};

class HostNITest : public LonSimFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, because startHeldWithNi builds on it.
        LonSimFixture::SetUp();
        startHeldWithNi();
    }
    // The callbacks' messages until count arrived (the stack answers on its own threads).
    std::vector<std::string> results(size_t count)
    {
        // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that
        // returns a value. On a timeout the failure is recorded and whatever has arrived is still
        // returned for comparison.
        EXPECT_TRUE(waitQueued(count));
        return takeMessages();
    }
    // Gives the newest matching record as service, space, data, or "none" when there is none. It
    // does not wait, so a caller whose request may still be under way must use waitReceived first.
    std::string lastReceived(const std::string& node, int code)
    {
        const auto records = received(node, code);
        return records.empty() ? "none" : records.back().service + " " + records.back().data;
    }
};

TEST_F(HostNITest, TagsRunFromMinus11DownAndStartAgainAfterMinus100000)
{
    std::vector<int> tags;
    auto next = [this] {
        // The list owns its records.
        auto* t = new HostNI::Transaction();
        // The tag is assigned here. It is copied before the removal because the record may not be
        // touched afterwards, and removing each record keeps the list from growing over the long
        // run.
        ni->addTransaction(t);
        const int tag = t->tag;
        ni->removeTransaction(tag);
        return tag;
    };
    tags.push_back(next());
    tags.push_back(next());
    // The first two calls gave -11 and -12, so these 99987 calls use up -13 to -99999 and the next
    // one gets -100000. After that the count resumes at -10, one above the very first tag.
    for (int i = 0; i < 99987; ++i) next();
    tags.push_back(next());
    tags.push_back(next());
    tags.push_back(next());
    EXPECT_EQ((std::vector<int>{-11, -12, -100000, -10, -11}), tags);
}

// Each case sends one request and compares what the addressed device recorded. In the writes by
// index, the index follows the first byte as two bytes: index 1 in the expanded form gives 08,
// 0001, then the value 1388.
TEST_F(HostNITest, RequestsGoOutAsTheDevicesExpectThem)
{
    const struct {
        const char* what;
        std::function<bool(HostNI&)> request;
        const char* node;
        int code;
        std::string expected; // service and data as the device received them
    } cases[] = {
        {"a fetch of index 254: one index byte", [](HostNI& n) { return n.fetchNv(120, kFcu1, 254, 512, 3, false); },
         "fcu1", 0x73, "request FE"},
        {"a fetch of index 255: escaped", [](HostNI& n) { return n.fetchNv(121, kFcu1, 255, 512, 3, false); }, "fcu1",
         0x73, "request FF00FF"},
        {"a fetch by subnet and node", [](HostNI& n) { return n.fetchNv(122, 1, 6, 1, 512, 3, false); }, "fcu2", 0x73,
         "request 01"},
        {"an update by selector", [](HostNI& n) { return n.sendNvUpdate(123, kFcu1, kValue, 2, 0x10, 512, 3, false); },
         "fcu1", 0x80, "ackd 101388"},
        {"a write by index",
         [](HostNI& n) { return n.writeNvByIndex(124, kFcu1, kValue, 2, 0, 512, 3, false, false); }, "fcu1", 0x60,
         "request 0200001388"},
        {"the expanded write by index",
         [](HostNI& n) { return n.writeNvByIndex(125, 1, 6, kValue, 2, 1, 512, 3, true, false); }, "fcu2", 0x70,
         "request 0800011388"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases share a device and code, as the two fetches from fcu1 do. Waiting for one record
        // more than before keeps lastReceived from returning the previous case's request.
        const size_t before = received(c.node, c.code).size();
        ASSERT_TRUE(callHostNi(c.request));
        ASSERT_TRUE(waitReceived(c.node, c.code, before + 1));
        EXPECT_EQ(c.expected, lastReceived(c.node, c.code));
    }
}

TEST_F(HostNITest, AnswersReachTheCallbacksUnderTheCallersTag)
{
    // Only fcu2 refuses: code 0x60 when the sub code is 2, and code 0x73. The cases on fcu1
    // therefore succeed, while 133 and 134 show the two kinds of refusal.
    setFault("fcu2", R"({"code": "0x60", "sub": 2, "do": "failCode"})");
    setFault("fcu2", R"({"code": "0x73", "do": "failCode"})");
    const struct {
        const char* what;
        std::function<bool(HostNI&)> request;
        std::vector<std::string> expected;
    } cases[] = {
        {"a fetch: the value after the index echo, then the completion",
         [](HostNI& n) { return n.fetchNv(130, kFcu1, 1, 512, 3, false); }, {"read id 130 ok 00 C8", "read id 130 ok"}},
        {"an update: the completion", [](HostNI& n) { return n.sendNvUpdate(131, kFcu1, kValue, 2, 0x10, 512, 3, false); },
         {"read id 131 ok"}},
        {"a write by index: the answer without value, then the completion",
         [](HostNI& n) { return n.writeNvByIndex(132, kFcu1, kValue, 2, 0, 512, 3, false, false); },
         {"read id 132 ok", "read id 132 ok"}},
        {"a write by index the device refuses with code 0: the refusal, a failed completion",
         [](HostNI& n) { return n.writeNvByIndex(133, kFcu2, kValue, 2, 0, 512, 3, false, false); },
         {"refused 133", "read id 133 fail"}},
        {"a fetch the device refuses with another code: a failed completion only",
         [](HostNI& n) { return n.fetchNv(134, kFcu2, 1, 512, 3, false); }, {"read id 134 fail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(callHostNi(c.request));
        // The messages are taken in each case, so the next one counts only its own. Their order
        // matters: the value or refusal comes before the completion.
        EXPECT_EQ(c.expected, results(c.expected.size()));
    }
    // Cases 131 and 132 both write to fcu1, so two takes are awaited before the value is read
    // back. Both write the same bytes, hence the count is what shows that each arrived.
    ASSERT_TRUE(waitNvTaken("fcu1", "nviValue", 2)) << "the update and the write by index";
    std::string written;
    ASSERT_TRUE(net.getNv("fcu1", "nviValue", written));
    EXPECT_EQ("1388", written);
}

TEST_F(HostNITest, ASilentDeviceFailsOnceItsRetriesRunOut)
{
    setFault("fcu1", R"({"code": "0x73", "do": "silence"})");
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.fetchNv(140, kFcu1, 1, 512, 3, false); }));
    // Retries run on the simulated clock, so it has to be advanced until the failure is queued.
    // The argument 3 means retries after the first try, which makes four requests in all.
    ASSERT_TRUE(advanceUntil([this] { return driver->getMessageQueue()->getSize() > 0; }));
    EXPECT_EQ(std::vector<std::string>{"read id 140 fail"}, takeMessages());
    EXPECT_EQ(4u, received("fcu1", 0x73).size()) << "the first try and three retries";
}

TEST_F(HostNITest, RouterTablesAreReadAndWrittenBySegment)
{
    HostNI::RouterSegment segment;
    segment.domainIndex = 1;
    segment.table = 1;
    segment.segment = 2;
    // Domain index 1 sets 0x80, table 1 sets 0x40 and the segment number fills the low bits: 0x80
    // + 0x40 + 2 = 0xC2. The second setting, 0x01, is the byte that leads the requests below.
    EXPECT_EQ(0xC2, segment.toByte());
    segment.domainIndex = 0;
    segment.table = 0;
    segment.segment = 1;
    EXPECT_EQ(0x01, segment.toByte());
    const uint8_t table[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.updateRouterTable(&kRtr1, 512, 3, segment, table, false, false); }));
    // No wait is needed here, because the table calls return only once the device has answered.
    EXPECT_EQ("request 010102030405060708", lastReceived("rtr1", 0x76));
    uint8_t back[8] = {};
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryRouterTable(&kRtr1, 512, 3, segment, back, false, false); }));
    EXPECT_EQ(0, std::memcmp(table, back, 8));
    // Through the near side to the far side.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryRouterTable(&kRtr1, 512, 3, segment, back, true, false); }));
    // The far-side query travels under code 0x7E, with the plain query's code 7B and the segment
    // byte 01 as its data.
    EXPECT_EQ("request 7B01", lastReceived("rtr1", 0x7E));
    // A device that is no router fails, and leaves the table alone.
    uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryRouterTable(&kFcu1, 512, 3, segment, untouched, false, false); }));
    EXPECT_EQ(9, untouched[0]);
    // The mode goes out unwaited; to the node itself nothing goes out.
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.setRouterMode(&kRtr1, 1, 512, 3, false, false); }));
    ASSERT_TRUE(waitReceived("rtr1", 0x74));
    EXPECT_EQ("ackd 01", lastReceived("rtr1", 0x74));
    const size_t before = net.calls().size();
    // The node's own id counts as success and a null id as failure, yet neither adds a call on the
    // network.
    EXPECT_TRUE(callHostNi([this](HostNI& n) { return n.setRouterMode(&ni->getOwnUniqueId(), 1, 512, 3, false, false); }));
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.setRouterMode(nullptr, 1, 512, 3, false, false); }));
    EXPECT_EQ(before, net.calls().size());
}

TEST_F(HostNITest, AnUnconfiguredNodeSendsNothing)
{
    ni->goUnconfigured();
    uint8_t table[8] = {};
    EXPECT_FALSE(callHostNi([](HostNI& n) { return n.fetchNv(150, kFcu1, 1, 512, 3, false); }));
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryRouterTable(&kRtr1, 512, 3, {}, table, false, false); }));
    // Both requests return false at once: no device received anything, and no failed completion is
    // queued for tag 150.
    EXPECT_TRUE(net.calls([](const lonstack::sim::CallRecord& r) { return r.direction == "rx"; }).empty());
    EXPECT_TRUE(takeMessages().empty());
}

TEST_F(HostNITest, TheLockIsTheCallersAlsoWithoutANode)
{
    {
        // The inner block releases the lock before the node is destroyed below.
        CMutexLock guard;
        EXPECT_EQ(ni.get(), HostNI::getHostNI(guard));
        EXPECT_TRUE(guard.IsLocked());
    }
    ni.reset();
    CMutexLock guard;
    // The lock is held even when the result is null, so callers must test the pointer and not the
    // lock.
    EXPECT_EQ(nullptr, HostNI::getHostNI(guard));
    EXPECT_TRUE(guard.IsLocked());
}

TEST_F(HostNITest, ANodeThatGoesWakesTheCallerWaitingForIt)
{
    setFault("rtr1", R"({"code": "0x7B", "do": "silence"})");
    // -1 means no answer yet, apart from 0 for failure and 1 for success. It is atomic because the
    // caller's thread writes it.
    std::atomic<int> answer{-1};
    std::thread caller([&] {
        uint8_t table[8] = {};
        answer = callHostNi([&](HostNI& n) { return n.queryRouterTable(&kRtr1, 512, 3, {}, table, false, false); }) ? 1 : 0;
    });
    // Once the router has the request, the caller is waiting for an answer that never comes.
    // Destroying the node must then end the call with false, or join would hang.
    ASSERT_TRUE(waitReceived("rtr1", 0x7B));
    ni.reset();
    caller.join();
    EXPECT_EQ(0, answer.load());
}

TEST_F(HostNITest, AServicePinReachesTheDriverWithTheReceivingNode)
{
    ASSERT_TRUE(net.pressServicePin("fcu1"));
    // The expected text takes the receiving node's id from the node itself, in the same spaced
    // form the message uses.
    const std::string own = lon_driver::NeuronId(ni->getOwnUniqueId()).toString();
    EXPECT_EQ(std::vector<std::string>{"pin at " + own + " from 0A 00 00 00 00 01 9000010203040501"}, results(1));
}

} // namespace
