// What the host network interface asks while it looks for devices and reads what they
// are: Query ID and respond-to-query, status, domain, program id, memory and the far side
// of a router, as the devices receive them and as their answers come back, also when an
// answer is short.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/ScanDomain.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lonstack::LtUniqueId;

namespace {

// A configured device in domain 11, an unconfigured one, and a router whose far side is
// on "tp2"; the interface LON1 is on "tp1".
constexpr const char* kDiscoveryNet = R"({
    "segments": {"tp1": {}, "tp2": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "fcu1", "neuronId": "0A0000000001", "programId": "9000010203040501", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5}], "channelId": 5},
        {"name": "new1", "neuronId": "0A0000000002", "programId": "9000010203040502", "attach": {"segment": "tp1"},
         "state": 2},
        {"name": "rtr1", "neuronId": "0A0000000010", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 9}],
         "router": {"type": 3, "far": {"neuronId": "0A0000000011", "programId": "8000010101010402",
                                       "attach": {"segment": "tp2"}}}}
    ]
})";

// These texts must match the neuronId entries in kDiscoveryNet, because the requests below address
// a device by this id alone. A changed digit here would turn a test of an answer into a test of
// silence.
const LtUniqueId kFcu1 = lon_driver::NeuronId("0A0000000001").toLtUniqueId();
const LtUniqueId kNew1 = lon_driver::NeuronId("0A0000000002").toLtUniqueId();
const LtUniqueId kRtr1 = lon_driver::NeuronId("0A0000000010").toLtUniqueId();

// Upper-case hex without separators, so a whole byte run compares as one text: the two bytes 0x00
// 0x05 give "0005". NeuronId::toString, used further down, puts spaces between the bytes instead.
std::string hexOf(const uint8_t* data, int length)
{
    return util::BinaryUtils::toString(base::Buffer(data, static_cast<uint32_t>(length)), "");
}

// One text for a whole domain entry, so that a single comparison covers id, subnet and node.
// Domain 11 with subnet 1 and node 5 gives "11 1/5". An entry that is not in use has no meaningful
// subnet or node, so it gives a fixed text.
std::string domainText(const lonstack::LtDomainConfiguration& d)
{
    if (!d.getDomain().inUse()) return "not in use";
    return hexOf(d.getDomain().getData(), d.getDomain().getLength()) + " " + std::to_string(d.getSubnet()) + "/" +
           std::to_string(d.getNode());
}

// Starts the network above with the stack's clock standing. A request made through callHostNi must
// therefore be answered without a retry timer, while one that is to fail by running out of retries
// needs callAdvancing. Received messages are read back from the simulated devices as texts.
class HostNIDiscovery : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi(kDiscoveryNet);
        // Domain index 1 becomes the zero-length domain, which tests pass as domainIndex 1 to
        // reach a device without a domain. Index 0 stays the interface's ordinary domain, in which
        // fcu1 and rtr1 are also reached.
        ni->updateDomainConfiguration(1, lon_driver::zeroLengthDomain(), false, false);
    }
    // The same, while the stack's clock moves on.
    bool callAdvancing(const std::function<bool(HostNI&)>& request)
    {
        return whileAdvancing([&] { return callHostNi(request); });
    }
    // The newest matching message as service and data joined by a space, such as "ackd 00". A
    // message without data keeps the space, so a plain status request reads "request ". "none"
    // stands for no message and keeps back() from being called on an empty list.
    std::string lastReceived(const std::string& node, int code)
    {
        const auto records = received(node, code);
        return records.empty() ? "none" : records.back().service + " " + records.back().data;
    }
    // Every device the domain reaches answers queries, then each one found is told to stop,
    // until a query finds none: the identities in the order they were found.
    std::vector<std::string> findAll(int domainIndex, bool unconfiguredOnly)
    {
        // The null target makes this a broadcast in the chosen domain. Devices stay silent to a
        // Query ID until they have been told to respond, so without this step the loop below would
        // find nothing.
        EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.respondToQuery(nullptr, domainIndex, 512, 5, true); }));
        std::vector<std::string> found;
        // Six bytes of Neuron ID followed by eight of program id: 0A0000000001 and
        // 9000010203040501 together make the 28 hex digits the tests expect.
        uint8_t identity[14];
        // The limit of five ends the loop even if a device goes on answering after it was told to
        // stop; the network has three to find. The last query gets no answer and fails only when
        // its retries run out, which is why the clock has to move here.
        while (found.size() < 5 && callAdvancing([&](HostNI& n) {
                   return n.queryId(domainIndex, 512, 3, unconfiguredOnly, identity, 14);
               })) {
            // The id is built from the start of the answer, so the stop request below goes to
            // exactly the device that has just answered.
            const LtUniqueId id(identity);
            found.push_back(hexOf(identity, 14));
            // Without this the same device could answer the next query again, and the others might
            // not come up before the limit is reached.
            EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.respondToQuery(&id, domainIndex, 1024, 5, false); }));
        }
        return found;
    }
};

// Runs the whole search twice, first in the zero-length domain and then in domain index 0, and
// afterwards looks at what fcu1 received to see how switching on and switching off were sent.
TEST_F(HostNIDiscovery, QueryIdFindsEachAnsweringDeviceOnce)
{
    // The zero-length domain reaches only the device that has no domain yet.
    EXPECT_EQ(std::vector<std::string>{"0A00000000029000010203040502"}, findAll(1, false));
    // That the configured device is missing from the first search is a matter of addressing: the
    // query did not reach it at all, so it had nothing to refuse.
    EXPECT_TRUE(received("fcu1", 0x61).empty());
    const std::vector<std::string> own = findAll(0, false);
    EXPECT_EQ((std::set<std::string>{"0A00000000019000010203040501", "0A00000000029000010203040502",
                                     "0A00000000108000010101010401"}),
              std::set<std::string>(own.begin(), own.end()));
    // The set above ignores the order in which devices answer, but it would also hide one that was
    // found twice. The count of the list shows that each came up once.
    EXPECT_EQ(3u, own.size());
    const auto respond = received("fcu1", 0x62);
    // The first record is the broadcast that switched answering on and the last is the message
    // that switched it off, so front and back need two separate records.
    ASSERT_GE(respond.size(), 2u);
    EXPECT_EQ("unackdRpt 01", respond.front().service + " " + respond.front().data) << "on: a repeated broadcast";
    EXPECT_EQ("ackd 00", respond.back().service + " " + respond.back().data) << "off: to the device";
    EXPECT_EQ("request 01", lastReceived("fcu1", 0x61));
    // The later answers of a broadcast go nowhere.
    EXPECT_TRUE(takeMessages().empty());
}

// The selection is made by the devices and not by the addressing: fcu1 receives the query too,
// with data 02 instead of 01, and stays silent because it is configured.
TEST_F(HostNIDiscovery, UnconfiguredOnlyAsksTheSelectedUnconfiguredDevices)
{
    EXPECT_EQ(std::vector<std::string>{"0A00000000029000010203040502"}, findAll(0, true));
    EXPECT_EQ("request 02", lastReceived("fcu1", 0x61));
}

TEST_F(HostNIDiscovery, AQueryIdReturnsAtTheFirstAnswerNotAfterTheRetries)
{
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.respondToQuery(nullptr, 1, 512, 5, true); }));
    // The broadcast's repeats run out first: it holds the queue meanwhile.
    ASSERT_TRUE(advanceUntil([this] { return received("new1", 0x62).size() >= 6; }));
    // Comparing the clock before and after proves that no retry interval passed: the call can end
    // here only through an answer, and new1 sees the query a single time.
    const uint64_t before = clock.clock().monotonicMs();
    uint8_t identity[14] = {};
    // On this thread, with the clock standing: it ends with the first answer.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryId(1, 512, 3, false, identity, 14); }));
    EXPECT_EQ(before, clock.clock().monotonicMs());
    EXPECT_EQ(1u, received("new1", 0x61).size());
}

// No respond-to-query is sent first, so new1 receives the queries and keeps silent. The marked
// first byte shows that a failed query does not write into the caller's buffer.
TEST_F(HostNIDiscovery, WithoutAnAnswerAQueryIdFailsOnceItsRetriesRunOut)
{
    uint8_t identity[14] = {0x5A};
    // With the clock standing the retries would not run out, so the call needs the advancing form.
    EXPECT_FALSE(callAdvancing([&](HostNI& n) { return n.queryId(1, 512, 3, false, identity, 14); }));
    EXPECT_EQ(0x5A, identity[0]);
    EXPECT_EQ(4u, received("new1", 0x61).size()) << "the first try and three retries";
}

// Sends one request per case and compares the service and data the device saw. A request for a
// router's far side goes to the near side under code 0x7E with the real code as first data byte:
// 0x6A for index 1 becomes "6A01".
TEST_F(HostNIDiscovery, RequestsGoOutAsTheDevicesExpectThem)
{
    lonstack::LtStatus status;
    lonstack::LtDomainConfiguration domain;
    lonstack::LtUniqueId far;
    lonstack::LtProgramId programId;
    uint8_t bytes[16];
    // In the memory cases the data is a mode byte, a 16-bit offset and a count: mode 2, offset 8
    // and 16 bytes give 02 0008 10. The values read are not looked at here; the next test does
    // that.
    const struct {
        const char* what;
        std::function<bool(HostNI&)> request;
        const char* node;
        int code;
        const char* expected; // service and data as the device received them
    } cases[] = {
        {"status", [&](HostNI& n) { return n.queryStatus(&kFcu1, 512, 3, status, false); }, "fcu1", 0x51, "request "},
        {"domain 0", [&](HostNI& n) { return n.queryDomain(&kFcu1, 1024, 5, domain, false, 0); }, "fcu1", 0x6A,
         "request 00"},
        {"domain 1 of the far side: escaped", [&](HostNI& n) { return n.queryDomain(&kRtr1, 1024, 5, domain, true, 1); },
         "rtr1", 0x7E, "request 6A01"},
        {"the far side's Neuron ID: read-only data, 6 bytes from 0",
         [&](HostNI& n) { return n.readFarSideNeuronId(&kRtr1, 1024, 5, far); }, "rtr1", 0x7E, "request 6D01000006"},
        {"the program id: read-only data, 8 bytes from 13",
         [&](HostNI& n) { return n.queryProgramId(&kFcu1, 1024, 5, programId, false); }, "fcu1", 0x6D,
         "request 01000D08"},
        {"the far side's program id",
         [&](HostNI& n) { return n.queryProgramId(&kRtr1, 1024, 5, programId, true); }, "rtr1", 0x7E,
         "request 6D01000D08"},
        {"memory: the configuration's communication parameters",
         [&](HostNI& n) { return n.readMemory(&kFcu1, 512, 5, 8, 2, bytes, 16, false); }, "fcu1", 0x6D,
         "request 02000810"},
        {"memory of the far side: the channel id",
         [&](HostNI& n) { return n.readMemory(&kRtr1, 1024, 5, 0, 2, bytes, 2, true); }, "rtr1", 0x7E,
         "request 6D02000002"},
        {"respond to query, to the device in domain 1",
         [&](HostNI& n) { return n.respondToQuery(&kNew1, 1, 1024, 5, true); }, "new1", 0x62, "ackd 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases share a node and a code, for example the far-side ones on rtr1. Waiting
        // for one message more than before keeps lastReceived from returning the previous case's
        // message.
        const size_t before = received(c.node, c.code).size();
        ASSERT_TRUE(callAdvancing(c.request));
        ASSERT_TRUE(waitReceived(c.node, c.code, before + 1));
        EXPECT_EQ(c.expected, lastReceived(c.node, c.code));
    }
}

// Each answer is compared with the value kDiscoveryNet gives the device, so a change to that
// network text has to be followed here.
TEST_F(HostNIDiscovery, AnswersAreReadIntoTheCallersValues)
{
    lonstack::LtStatus status;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&kFcu1, 512, 3, status, false); }));
    // The node state holds further flags beside the state itself, so it is masked before the
    // comparison.
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, status.getNodeState() & lonstack::LtStatus::STATE_MASK);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&kNew1, 512, 3, status, false); }));
    EXPECT_EQ(lonstack::LtStatus::STATE_UNCONFIGURED, status.getNodeState() & lonstack::LtStatus::STATE_MASK);
    // The node itself answers from its own stack, with nothing on the wire.
    const size_t calls = messagesReceived();
    ni->goUnconfigured();
    EXPECT_TRUE(callHostNi([&](HostNI& n) { return n.queryStatus(&n.getOwnUniqueId(), 512, 3, status, false); }));
    EXPECT_EQ(lonstack::LtStatus::STATE_UNCONFIGURED, status.getNodeState() & lonstack::LtStatus::STATE_MASK);
    // An unchanged count shows that the status of the node itself was not asked for over the
    // network.
    EXPECT_EQ(calls, messagesReceived());
    // The queries below go to other devices, so the node returns to its configured state first.
    ni->goConfigured();

    lonstack::LtDomainConfiguration domain;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryDomain(&kFcu1, 1024, 5, domain, false, 0); }));
    EXPECT_EQ("11 1/5", domainText(domain));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryDomain(&kNew1, 1024, 5, domain, false, 0); }));
    EXPECT_EQ("not in use", domainText(domain));

    lonstack::LtUniqueId far;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.readFarSideNeuronId(&kRtr1, 1024, 5, far); }));
    EXPECT_EQ("0A 00 00 00 00 11", lon_driver::NeuronId(far).toString());
    lonstack::LtProgramId programId;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryProgramId(&kFcu1, 1024, 5, programId, false); }));
    EXPECT_EQ("9000010203040501", hexOf(programId.getData(), 8));
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryProgramId(&kRtr1, 1024, 5, programId, true); }));
    EXPECT_EQ("8000010101010402", hexOf(programId.getData(), 8)) << "the far side's";
    uint8_t channelId[2] = {};
    // Offset 0 in mode 2 holds the channel id, high byte first. The network gives fcu1 channelId
    // 5, which reads as 0005.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.readMemory(&kFcu1, 1024, 5, 0, 2, channelId, 2, false); }));
    EXPECT_EQ("0005", hexOf(channelId, 2));
}

// The classic entry takes 15 bytes, so an answer cut to 14 cannot be used and queryDomain asks
// again under code 0x70. The caller sees only success and the same entry. In the data 26020000 the
// last four digits are the 16-bit domain index.
TEST_F(HostNIDiscovery, AShortClassicDomainAnswerIsAskedAgainInTheExpandedForm)
{
    setFault("fcu1", R"({"code": "0x6A", "do": "length", "value": 14})");
    lonstack::LtDomainConfiguration domain;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryDomain(&kFcu1, 1024, 5, domain, false, 0); }));
    EXPECT_EQ("11 1/5", domainText(domain));
    EXPECT_EQ("request 26020000", lastReceived("fcu1", 0x70));
    // Both forms short: nothing is taken.
    setFault("fcu1", R"({"code": "0x70", "do": "length", "value": 16})");
    // Subnet and node 7 differ from anything the devices hold, so a partly read answer would show
    // in the value.
    lonstack::LtDomainConfiguration untouched(0, nullptr, nullptr, 7, 7, 0);
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryDomain(&kFcu1, 1024, 5, untouched, false, 0); }));
    EXPECT_EQ(7, untouched.getSubnet());
    // The far side falls back in the same way, through the near side.
    setFault("rtr1", R"({"code": "0x7E", "do": "length", "value": 3})");
    // Both forms travel to the router under 0x7E, so the one fault shortens both answers. The last
    // request holds the expanded code 70 followed by the same 26020000 as for a direct device.
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryDomain(&kRtr1, 1024, 5, untouched, true, 0); }));
    EXPECT_EQ("request 7026020000", lastReceived("rtr1", 0x7E));
}

// Each case damages one answer, makes the matching request and checks that it fails without
// changing a byte of a marked buffer. Too long counts as wrong as well: a program id of 9 bytes is
// refused like one of 7.
TEST_F(HostNIDiscovery, AShortAnswerFailsAndLeavesTheValueAlone)
{
    const uint8_t mark[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                              0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    const struct {
        const char* what;
        const char* node;
        const char* fault;
        std::function<bool(HostNI&, uint8_t*)> request;
    } cases[] = {
        {"a program id of 7 bytes", "fcu1", R"({"code": "0x6D", "do": "length", "value": 7})",
         [](HostNI& n, uint8_t* out) {
             // The object starts with the mark and is written back afterwards whatever the result,
             // so the byte comparison in the loop also covers values that are not plain buffers.
             lonstack::LtProgramId id(out);
             const bool ok = n.queryProgramId(&kFcu1, 1024, 5, id, false);
             id.getData(out);
             return ok;
         }},
        {"a program id of 9 bytes", "fcu1", R"({"code": "0x6D", "do": "length", "value": 9})",
         [](HostNI& n, uint8_t* out) {
             lonstack::LtProgramId id(out);
             const bool ok = n.queryProgramId(&kFcu1, 1024, 5, id, false);
             id.getData(out);
             return ok;
         }},
        {"memory: 15 of 16 bytes", "fcu1", R"({"code": "0x6D", "do": "length", "value": 15})",
         [](HostNI& n, uint8_t* out) { return n.readMemory(&kFcu1, 512, 5, 8, 2, out, 16, false); }},
        {"a far side's Neuron ID of 5 bytes", "rtr1", R"({"code": "0x7E", "do": "length", "value": 5})",
         [](HostNI& n, uint8_t* out) {
             lonstack::LtUniqueId id(out);
             const bool ok = n.readFarSideNeuronId(&kRtr1, 1024, 5, id);
             id.getData(out);
             return ok;
         }},
        {"a status of 14 bytes", "fcu1", R"({"code": "0x51", "do": "length", "value": 14})",
         [](HostNI& n, uint8_t* out) {
             lonstack::LtStatus status;
             // Only the node state passes through the buffer here, in its first byte; the other
             // fields of the status are not compared.
             status.setNodeState(out[0]);
             const bool ok = n.queryStatus(&kFcu1, 512, 3, status, false);
             out[0] = static_cast<uint8_t>(status.getNodeState());
             return ok;
         }},
        {"an identity of 13 bytes", "fcu1", R"({"code": "0x61", "do": "length", "value": 13})",
         [](HostNI& n, uint8_t* out) { return n.queryId(0, 512, 3, false, out, 14); }},
        {"a refused read", "fcu1", R"({"code": "0x6D", "do": "failCode"})",
         [](HostNI& n, uint8_t* out) { return n.readMemory(&kFcu1, 512, 5, 0, 2, out, 2, false); }},
        {"a silent device", "fcu1", R"({"code": "0x6D", "do": "silence"})",
         [](HostNI& n, uint8_t* out) { return n.readMemory(&kFcu1, 512, 5, 0, 2, out, 2, false); }},
    };
    // The identity case needs a device that answers Query ID. Without this, the query would fail
    // through silence and the shortened answer would not be tested.
    ASSERT_TRUE(callHostNi([](HostNI& n) { return n.respondToQuery(&kFcu1, 0, 512, 3, true); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fault left from the case before could make the next request fail for the wrong reason:
        // a program id cut to 7 bytes would hide how 9 are treated. Both nodes are cleared because
        // the cases alternate between them.
        net.clearFaults("fcu1");
        net.clearFaults("rtr1");
        setFault(c.node, c.fault);
        uint8_t out[16];
        std::memcpy(out, mark, sizeof(out));
        // The silent device fails only after its retries, so all cases run with the clock moving.
        EXPECT_FALSE(callAdvancing([&](HostNI& n) { return c.request(n, out); }));
        EXPECT_EQ(0, std::memcmp(out, mark, sizeof(out))) << hexOf(out, 16);
    }
}

// A null target has to be refused before anything is sent, which the unchanged message count at
// the end shows.
TEST_F(HostNIDiscovery, EveryRequestNeedsATarget)
{
    lonstack::LtStatus status;
    lonstack::LtDomainConfiguration domain;
    lonstack::LtUniqueId far;
    lonstack::LtProgramId programId;
    uint8_t bytes[2];
    const size_t calls = messagesReceived();
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryStatus(nullptr, 512, 3, status, false); }));
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryDomain(nullptr, 512, 3, domain, false, 0); }));
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.readFarSideNeuronId(nullptr, 512, 3, far); }));
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryProgramId(nullptr, 512, 3, programId, false); }));
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.readMemory(nullptr, 512, 3, 0, 2, bytes, 2, false); }));
    // Query ID takes no target, as it is a broadcast; what it cannot do without is the buffer for
    // the identity.
    EXPECT_FALSE(callHostNi([&](HostNI& n) { return n.queryId(0, 512, 3, false, nullptr, 14); }));
    EXPECT_EQ(calls, messagesReceived());
}

} // namespace
