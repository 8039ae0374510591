// The commissioning task against simulated devices: the requests of a device's
// commissioning and decommissioning in their order, the tables in the classic and the
// expanded form, routers on both sides, the binding query and the application state.

#include "OXA_driver/CommissionTaskSupport.h"
#include "OXA_driver/DeviceApplicationStateMessage.h"
#include "OXA_driver/DeviceApplicationStateResultMessage.h"
#include "OXA_driver/DeviceCommissionMessage.h"
#include "OXA_driver/DeviceCommissionResultMessage.h"
#include "OXA_driver/DeviceQueryBindingMessage.h"
#include "OXA_driver/DeviceQueryResultMessage.h"
#include "OXA_driver/RouterCommissionMessage.h"
#include "OXA_driver/RouterCommissionResultMessage.h"
#include "kest/LogCapture.h"
#include "kest/driver/Command.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kest;
using namespace kest::testing;
using namespace kest::lon_driver;
using lonstack::LtAddressConfiguration;
using lonstack::LtNetworkVariableConfiguration;
using lonstack::LtNetworkVariableConfigurationBase;

namespace {

// dev1 unconfigured with four address entries, two variables and three aliases, and a second
// domain entry in the host's domain, through which it stays reachable while entry 0 is
// cleared; blank without an application; rtr0 a configured router, rtr1 a repeater, both reachable
// the same way while their state changes before their domain.
constexpr const char* kCommissionNet = R"({
    "segments": {"tp1": {}, "tp2": {}, "tp3": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dev1", "neuronId": "0A0000000021", "programId": "9000010203040506", "attach": {"segment": "tp1"},
         "state": 2, "addressTable": 4, "aliases": 3, "channelId": 7,
         "domains": [{"id": "22", "subnet": 9, "node": 9}, {"id": "11", "subnet": 1, "node": 41}],
         "nvs": [{"index": 0, "name": "nviA", "dir": "in", "len": 2, "value": "0000", "selector": "3FFF"},
                 {"index": 1, "name": "nvoB", "dir": "out", "len": 2, "value": "0000", "selector": "0011"}]},
        {"name": "blank", "neuronId": "0A0000000022", "programId": "0000000000000000", "attach": {"segment": "tp1"},
         "state": 3},
        {"name": "rtr0", "neuronId": "0A0000000030", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "domains": [{"id": "22", "subnet": 9, "node": 9}, {"id": "11", "subnet": 1, "node": 42}],
         "router": {"type": 0, "far": {"neuronId": "0A0000000031", "programId": "8000010101010401",
                                       "attach": {"segment": "tp2"}}}},
        {"name": "rtr1", "neuronId": "0A0000000040", "programId": "8000010101010401", "attach": {"segment": "tp1"},
         "domains": [{"id": "22", "subnet": 9, "node": 9}, {"id": "11", "subnet": 1, "node": 43}],
         "router": {"type": 3, "far": {"neuronId": "0A0000000041", "programId": "8000010101010401",
                                       "attach": {"segment": "tp3"}}}}
    ]
})";

// These IDs repeat the neuronId values of the net above. The task addresses a device by its Neuron
// ID while requestsTo and setFault go by the node's name, so an ID and its node must be changed
// together.
const NeuronId kDev1("0A0000000021");
const NeuronId kBlank("0A0000000022");
const NeuronId kRtr0("0A0000000030");
const NeuronId kRtr1("0A0000000040");

// Builds an address entry that counts as bound, type 1 being subnet/node. The index given here has
// to be the one passed to addEntry as well.
LtAddressConfiguration subnetNode(int index, int subnet, int node)
{
    LtAddressConfiguration entry(index);
    entry.setAddressType(1);
    entry.setSubnet(subnet);
    entry.setNode(node);
    return entry;
}

// Builds a variable's entry whose last argument is the index of the address entry it sends
// through. Selectors below 0x3000 make it bound; from 0x3000 on the expanded form treats it as
// unbound and does not write it.
LtNetworkVariableConfiguration variable(int index, int selector, int addressIndex)
{
    LtNetworkVariableConfiguration entry(index, LtNetworkVariableConfigurationBase::NV_KIND, 0);
    entry.setSelector(selector);
    entry.setAddressTableIndex(addressIndex);
    return entry;
}

// The common starting point: subnet 1, node 21, channel 0x0204 and tables that have sizes but no
// entries, so a test adds just what it wants bound. The response time of 0 leaves the timer at 512
// ms and the retries at 3. Two aliases are announced although the device has three, so the third
// is not touched unless a test raises the count.
std::unique_ptr<DeviceCommissionMessage> commissionOf(const NeuronId& id, bool commission, const char* programId)
{
    std::unique_ptr<DeviceCommissionMessage> message(new DeviceCommissionMessage(
        commission, id, DomainId("11"), base::ProgId(programId), 1, 21, 512, 3, 0, 0x0204));
    message->addressTableSize = 4;
    message->nvCount = 2;
    message->aliasCount = 2;
    message->addressTable.setMaxCount(4);
    message->nvConfigTable.setCounts(2, 2);
    return message;
}

// Keeps the two hex digits at the front of each request, for tests that compare the order of steps
// and not their data. A request to a router's far side shows as 7E, whatever it wraps.
std::vector<std::string> codesOf(const std::vector<std::string>& requests)
{
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.substr(0, 2));
    return out;
}

class DeviceCommissionTaskTest : public CommissionTaskFixture {
protected:
    void SetUp() override
    {
        // The base goes first: it points the task's results at the fixture's queue, without which
        // takeResult would find nothing.
        CommissionTaskFixture::SetUp();
        startHeldWithNi(kCommissionNet);
    }
    // Runs the task to its end and then takes the first commission result, throwing away results
    // of other types queued before it. Null means that the task posted none, so callers assert on
    // it before reading fields.
    std::unique_ptr<DeviceCommissionResultMessage> commission(DeviceCommissionMessage& message)
    {
        runTask(message);
        return takeResult<DeviceCommissionResultMessage>();
    }
};

// Follows one complete commissioning in three views: the result message, the exact requests in
// their order and, at the end, the device's own tables read back. One address entry and one
// variable are bound; the rest has to come out unbound.
TEST_F(DeviceCommissionTaskTest, CommissioningWritesEveryTableAndEndsConfiguredAndOnline)
{
    auto message = commissionOf(kDev1, true, "9000010203040506");
    message->addressTable.addEntry(1, subnetNode(1, 1, 5));
    message->nvConfigTable.addEntry(0, variable(0, 0x0100, 1));
    LogCapture log(base::Logger::INFO);
    auto result = commission(*message);
    // The text is taken here so that it holds the log of this run alone and not that of the
    // read-back queries further down.
    const std::string text = log.text();
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;
    EXPECT_TRUE(result->commission);
    EXPECT_EQ(kDev1, result->neuronId);
    // The low three bits of the status byte hold the device's state, and 4 is configured. The
    // other bits are masked off because they report different things, such as 0x08 for offline.
    EXPECT_EQ(4, result->status & 0x07);
    EXPECT_TRUE(result->error.empty());

    // Has to be read before the queries at the end, which reach the same device and would add
    // requests of their own to the list.
    const auto requests = requestsTo("dev1");
    const std::vector<std::string> codes = codesOf(requests);
    // Variable 0 is the driver's; variable 1 (bound to 0011 on the device) has no entry of
    // the driver: read and made unbound; the aliases are unbound there already: read only.
    const std::vector<std::string> expected = {"6D", "51", "53", "6C", "6E", "66", "66", "66", "66", "6B",
                                               "68", "6B", "68", "68", "63", "6C", "6C", "6C", "53", "51"};
    // The sizes are asserted first because the lines below index up to request 17.
    ASSERT_EQ(expected.size(), codes.size()) << ::testing::PrintToString(requests);
    EXPECT_EQ(expected, codes) << ::testing::PrintToString(requests);
    EXPECT_EQ("6D 01000D08", requests[0]);
    EXPECT_EQ("6C 00", requests[3]);
    // The literal is split so that the channel ID stands apart from the address and length before
    // it. It is the 0x0204 of commissionOf, high byte first.
    EXPECT_EQ("6E 0200000204" "0204", requests[4]);
    // One address write per index, each with its index first; entry 1 the driver's.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(0u, requests[5 + i].find("66 0" + std::to_string(i))) << requests[5 + i];
    // The expected bytes come from the entry's own serialization: five bytes, printed as ten hex
    // digits behind the index 01.
    uint8_t bound[5];
    subnetNode(1, 1, 5).toLonTalk(bound, 5, 1);
    EXPECT_EQ("66 01" + util::BinaryUtils::toString(base::Buffer(bound, 5), ""), requests[6]);
    // This read has to come before the write that follows. The message says nothing about variable
    // 1, so its direction is known only from the device. The unbound selector 0x3FFF - 1 = 0x3FFE
    // together with the output bit 0x4000 makes the 7FFE that is written.
    EXPECT_EQ("68 01", requests[10]);
    // Still an output (bit 6), selector 3FFE (0x3FFF less its index).
    EXPECT_EQ("6B 017FFE", requests[11].substr(0, 9));
    // The domain goes into entry 0 and comes after the tables. The log masks the key, so the
    // content cannot be compared in full; the index and the length are checked instead.
    EXPECT_EQ(0u, requests[14].find("63 00")) << requests[14];
    EXPECT_EQ(5 + 30u, requests[14].size()); // "63 " + the index + 15 bytes (the key masked)
    // 03 asks for a state change and 04 is the state wanted, configured. The mode requests follow
    // as separate steps, first offline (00), then online (01).
    EXPECT_EQ("6C 0304", requests[15]);
    EXPECT_EQ("6C 00", requests[16]);
    EXPECT_EQ("6C 01", requests[17]);

    EXPECT_NE(std::string::npos,
              text.find("start commissioning NeuronId: 0A 00 00 00 00 21, Subnet: 1, Node: 21, Domain: 11\n"));
    EXPECT_NE(std::string::npos,
              text.find("end   commissioning NeuronId: 0A 00 00 00 00 21 with result: OK and state: 4, msgText: ''\n"));

    // What was written reads back.
    lonstack::LtUniqueId id = kDev1.toLtUniqueId();
    // Reads through the host's network interface, so these checks rest on what the device stored
    // and not on what the task sent. The index given to each entry picks the row that is queried.
    LtAddressConfiguration back(1);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryAddress(&id, 512, 3, back, false); }));
    EXPECT_EQ(5, back.getNode());
    LtNetworkVariableConfiguration nv(0, LtNetworkVariableConfigurationBase::NV_KIND, 0);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryNvConfig(&id, 512, 3, nv, false); }));
    EXPECT_EQ(0x0100, nv.getSelector());
    LtNetworkVariableConfiguration other(1, LtNetworkVariableConfigurationBase::NV_KIND, 0);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryNvConfig(&id, 512, 3, other, false); }));
    EXPECT_EQ(0x3FFE, other.getSelector());
    lonstack::LtDomainConfiguration domain;
    // The last argument is the domain entry, here the one the task wrote. Entry 1 is the one in
    // the host's domain that keeps the device reachable.
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryDomain(&id, 512, 3, domain, false, 0); }));
    EXPECT_EQ(1, domain.getSubnet());
    EXPECT_EQ(21, domain.getNode());
}

// Commissions first, so that there is a bound address entry and a domain to clear. The
// decommission message has empty tables, and entry 1 still has to end unbound: the task works from
// the table sizes, not from the entries present.
TEST_F(DeviceCommissionTaskTest, DecommissioningSkipsTheProgramIdAndClearsTheDevice)
{
    auto message = commissionOf(kDev1, true, "9000010203040506");
    message->addressTable.addEntry(1, subnetNode(1, 1, 5));
    ASSERT_TRUE(commission(*message)->success);
    // The count of requests so far serves as the start index for the next requestsTo, which then
    // returns the decommissioning alone.
    const size_t mark = requestsTo("dev1").size();

    auto decommission = commissionOf(kDev1, false, "9000010203040506");
    LogCapture log(base::Logger::INFO);
    auto result = commission(*decommission);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;
    EXPECT_FALSE(result->commission);
    EXPECT_EQ(2, result->status & 0x07);
    const auto requests = requestsTo("dev1", mark);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("51", requests[0].substr(0, 2)) << "no program-id read";
    // The channel is written as 0000 although the message carries 0x0204: a decommission clears
    // the channel ID and does not pass on the message's value.
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "6E 02000002040000") != requests.end())
        << ::testing::PrintToString(requests);
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "6C 0302") != requests.end());
    // The final mode is offline, and only one offline after the state change.
    const auto state = std::find(requests.begin(), requests.end(), "6C 0302");
    ASSERT_TRUE(state != requests.end());
    // Commissioning goes on from offline to online at this point. Here the clear status (53) has
    // to follow directly, which shows that no online request was sent in between.
    EXPECT_EQ("6C 00", *(state + 1));
    EXPECT_EQ("53", (state + 2)->substr(0, 2));
    EXPECT_NE(std::string::npos, log.text().find("start decommissioning NeuronId: 0A 00 00 00 00 21"));

    // Entry 0 of the domain table: empty with 0/0; the address entry unbound.
    lonstack::LtUniqueId id = kDev1.toLtUniqueId();
    lonstack::LtDomainConfiguration domain;
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryDomain(&id, 512, 3, domain, false, 0); }));
    EXPECT_EQ(0, domain.getSubnet());
    EXPECT_EQ(0, domain.getNode());
    EXPECT_EQ(0, domain.getDomain().getLength());
    LtAddressConfiguration back(1);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryAddress(&id, 512, 3, back, false); }));
    EXPECT_EQ(0, back.getAddressType());
}

// The program ID is the first thing read, and both cases have to end there. The proof is the
// single 6D in the device's requests: a device with a different program keeps its tables, domain
// and state as they were.
TEST_F(DeviceCommissionTaskTest, AWrongOrMissingApplicationStopsBeforeAnyWrite)
{
    const struct {
        const char* what;
        NeuronId id;
        const char* programId;
        const char* node;
        const char* error;
    } cases[] = {
        {"applicationless", kBlank, "9000010203040506", "blank", "Device is applicationless"},
        {"another program", kDev1, "9000010203040507", "dev1",
         "ProgramId do not match. Existing ProgramId: 9000010203040506"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = requestsTo(c.node).size();
        auto message = commissionOf(c.id, true, c.programId);
        LogCapture log(base::Logger::INFO);
        auto result = commission(*message);
        ASSERT_NE(nullptr, result);
        EXPECT_FALSE(result->success);
        EXPECT_EQ(c.error, result->error);
        // -1 stands for a status that was not read, which a real status byte (0 to 255) cannot be
        // mistaken for.
        EXPECT_EQ(-1, result->status);
        EXPECT_EQ(std::vector<std::string>{"6D"}, codesOf(requestsTo(c.node, mark)));
        EXPECT_NE(std::string::npos, log.text().find("with result: ERROR and state: -1, msgText: '" +
                                                     std::string(c.error) + "'"));
    }
    // A zero Neuron ID: nothing is sent, no text.
    const size_t before = messagesReceived();
    // With a zero Neuron ID there is no device to ask. A result is posted all the same, so whoever
    // waits for it is released, but it has no error text to show.
    auto zero = commissionOf(NeuronId(), true, "9000010203040506");
    auto result = commission(*zero);
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->error.empty());
    EXPECT_EQ(before, messagesReceived());
}

// The cases follow the order in which the task first sends each code, and each fault hits one code
// only, so the steps before it succeed and the text has to name the step that failed. The 68 case
// fails a read and is still reported as a failed write of the table, since reading an entry is
// part of making it unbound.
TEST_F(DeviceCommissionTaskTest, AFailingStepNamesItself)
{
    const struct {
        const char* fault;
        const char* error;
    } cases[] = {
        {R"({"code": "0x6D", "do": "failCode"})", "Request ProgramId fail"},
        {R"({"code": "0x51", "do": "failCode"})", "Request status fail"},
        {R"({"code": "0x53", "do": "failCode"})", "Clear status fail"},
        {R"({"code": "0x6E", "do": "failCode"})", "Write channel ID fail"},
        {R"({"code": "0x66", "do": "failCode"})", "Write address table entries failed"},
        {R"({"code": "0x68", "do": "failCode"})", "Write NV table entries failed"},
        {R"({"code": "0x63", "do": "failCode"})", "Install domain fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        setFault("dev1", c.fault);
        auto message = commissionOf(kDev1, true, "9000010203040506");
        auto result = commission(*message);
        // Cleared before the next case, as a fault left on the device would stop the next run at
        // the earlier step.
        net.clearFaults("dev1");
        ASSERT_NE(nullptr, result);
        EXPECT_FALSE(result->success);
        EXPECT_EQ(c.error, result->error);
        // Also -1 where the status had been read before the failure, as in the 0x63 case: a failed
        // run does not hand on a status from halfway.
        EXPECT_EQ(-1, result->status);
    }
}

// Here a table is cleared as a whole and then only its bound entries are written, instead of one
// write per index. Variables and aliases are separate tables on the wire but share one table in
// the message, where aliases start behind the variables: index 4 less 2 variables is alias 2.
TEST_F(DeviceCommissionTaskTest, TheExpandedFormClearsTheTablesAndWritesOnlyBoundEntries)
{
    auto message = commissionOf(kDev1, true, "9000010203040506");
    message->expandedCommands = true;
    message->aliasCount = 3;
    message->nvConfigTable.setCounts(2, 3);
    message->addressTable.addEntry(2, subnetNode(2, 1, 6));
    message->addressTable.addEntry(3, LtAddressConfiguration(3)); // unbound: not written
    message->nvConfigTable.addEntry(0, variable(0, 0x0120, 2));
    message->nvConfigTable.addEntry(1, variable(1, 0x3000, 2)); // unbound selectors: not written
    LtNetworkVariableConfiguration alias(4, LtNetworkVariableConfigurationBase::ALIAS_KIND, 0);
    alias.init(1, 0xFFFF, LtNetworkVariableConfigurationBase::ALIAS_KIND);
    alias.setIndex(4);
    alias.setSelector(0x0130);
    alias.setAddressTableIndex(2);
    message->nvConfigTable.addEntry(4, alias); // at nvCount + 2: alias 2
    auto result = commission(*message);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;

    std::vector<std::string> expanded;
    // The classic writes 66, 6B and 63 are collected too, so that one sent by mistake breaks the
    // comparison. Eleven characters keep the code, the sub-command, the table and the two-byte
    // index, and drop the entry's data, as in "70 25030002".
    for (const auto& r : requestsTo("dev1"))
        if (r.substr(0, 2) == "70" || r.substr(0, 2) == "66" || r.substr(0, 2) == "6B" || r.substr(0, 2) == "63")
            expanded.push_back(r.substr(0, 11));
    const std::vector<std::string> expected = {
        "70 20030000", // the address table cleared first
        "70 25030002", // address entry 2 only
        "70 20050000", "70 20060000",
        "70 25050000",   // variable 0
        "70 25060002",   // the alias, within its own table
        "70 25020000",   // the domain, expanded
    };
    EXPECT_EQ(expected, expanded) << ::testing::PrintToString(requestsTo("dev1"));
}

TEST_F(DeviceCommissionTaskTest, OnceOnlineTheLastStepsOnlyMissTheState)
{
    // The state change's answer waits for the clock, so the last clear status fails from its
    // first try on: the result is that of the set-online, the state unread.
    setFault("dev1", R"({"code": "0x6C", "do": "delayMs", "value": 200})");
    auto message = commissionOf(kDev1, true, "9000010203040506");
    // The run is driven by hand instead of by runTask because the fault has to be set in the
    // middle of it. The task works on its own thread while this one watches the requests and moves
    // the clock.
    DeviceCommissionTask task;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        task.process(*message);
        done = true;
    });
    bool failing = false;
    // The clock moves 8 ms a turn, so the 200 ms delay leaves about 25 turns between the state
    // change's arrival and its answer. In that gap the request is seen and the fault set, before
    // the task can reach its last clear status. A fault set from the start would stop the run at
    // the first clear status instead.
    for (int step = 0; !done.load() && step < 20000; ++step) {
        if (!failing) {
            const auto requests = requestsTo("dev1");
            if (std::find(requests.begin(), requests.end(), "6C 0304") != requests.end()) {
                setFault("dev1", R"({"code": "0x53", "do": "failCode"})");
                failing = true;
            }
        }
        clock.clock().advance(8);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread has to end before the result is taken, as it uses the task and the message that
    // live in this function.
    caller.join();
    auto result = takeResult<DeviceCommissionResultMessage>();
    ASSERT_NE(nullptr, result);
    // The device was already online when the clear status failed, so the run still counts as a
    // success. The status is 0 here, not the -1 of a failed run, and the failed step leaves no
    // text.
    EXPECT_TRUE(result->success);
    EXPECT_EQ(0, result->status);
    EXPECT_TRUE(result->error.empty());
    const auto codes = codesOf(requestsTo("dev1"));
    EXPECT_EQ("53", codes.back()) << "no status query after the failed clear";
}

class RouterCommissionTest : public DeviceCommissionTaskTest {
protected:
    // Near side 1/30 on channel 0x0102, far side 2/31 on channel 0x0304, all different so that
    // mixed-up sides show. The tables are filled with 0 to 255, each value once: row r starts with
    // the byte 8 * r, so a row sent under the wrong segment is recognized by its content.
    std::unique_ptr<RouterCommissionMessage> routerOf(const NeuronId& id, int mode)
    {
        std::unique_ptr<RouterCommissionMessage> message(
            new RouterCommissionMessage(true, id, DomainId("11"), 1, 30, 2, 31, 512, 3, 0, 0x0102, 0x0304, mode));
        for (size_t i = 0; i < message->routingTables.size(); ++i)
            message->routingTables[i] = static_cast<uint8_t>(i);
        return message;
    }
    // The message is passed by reference and the task works on it directly. A test can therefore
    // look at it afterwards and see what the task made of its tables.
    std::unique_ptr<RouterCommissionResultMessage> commissionRouter(RouterCommissionMessage& message)
    {
        runTask(message);
        return takeResult<RouterCommissionResultMessage>();
    }
};

// Checks that each side gets its 16 rows, under the right segment byte and in the order expected.
// Requests to the far side travel through the near side, wrapped in 7E, so both lists come from
// the records of the one node.
TEST_F(RouterCommissionTest, AConfiguredRouterGetsItsSixteenRowsPerSideInOrder)
{
    auto message = routerOf(kRtr0, RouterCommissionMessage::Configured);
    LogCapture log(base::Logger::INFO);
    auto result = commissionRouter(*message);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;
    EXPECT_GE(result->nearStatus, 0);
    EXPECT_GE(result->farStatus, 0);

    const auto requests = requestsTo("rtr0");
    std::vector<std::string> nearRows;
    std::vector<std::string> farRows;
    for (const auto& r : requests) {
        // Near-side data starts after "76 " and far-side data after "7E 76", where the inner code
        // has no space behind it. Both cuts leave the segment byte and the row, so the two lists
        // can be compared in the same way.
        if (r.substr(0, 2) == "76") nearRows.push_back(r.substr(3));
        if (r.substr(0, 5) == "7E 76") farRows.push_back(r.substr(5));
    }
    // In the segment byte 0x80 marks groups, 0x40 marks domain 1 and the low two bits pick one of
    // four parts. The message orders its rows by kind first, the wire by domain first. Position 8
    // is segment 40 and takes row 4: bytes 20 to 27 hex for the near side and, from row 20, A0 to
    // A7 for the far side.
    const char* segments[] = {"00", "01", "02", "03", "80", "81", "82", "83",
                              "40", "41", "42", "43", "C0", "C1", "C2", "C3"};
    // Rows of the message: domain 0 subnets 0-3, domain 1 subnets 4-7, domain 0 groups 8-11,
    // domain 1 groups 12-15; the far side from row 16.
    const int rows[] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};
    ASSERT_EQ(16u, nearRows.size()) << ::testing::PrintToString(requests);
    ASSERT_EQ(16u, farRows.size());
    for (int i = 0; i < 16; ++i) {
        const auto rowText = [&](int row) {
            return util::BinaryUtils::toString(base::Buffer(message->routingTables.data() + row * 8, 8), "");
        };
        EXPECT_EQ(std::string(segments[i]) + rowText(rows[i]), nearRows[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(std::string(segments[i]) + rowText(16 + rows[i]), farRows[static_cast<size_t>(i)]) << i;
    }
    // The type byte 0 at 55 on both sides, the channel ids, the far side through 7E.
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "6E 0200370104" "00") != requests.end());
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "7E 6E0200370104" "00") != requests.end());
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "6E 0200000204" "0102") != requests.end());
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "7E 6E0200000204" "0304") != requests.end());
    EXPECT_NE(std::string::npos,
              log.text().find("start commissioning Router with NeuronId: 0A 00 00 00 00 30, SubnetNear: 1, NodeNear: 30, "
                              "SubnetFar: 2, NodeFar: 31, Domain: 11, Type: Configured\n"));
}

// Starts from a repeater and asks for mode 1, so the type byte has to change to 01 on both sides.
// The task overwrites the counting bytes of routerOf with 0xFF in the message itself, but sends no
// rows.
TEST_F(RouterCommissionTest, AnotherTypeForwardsEverythingWithoutTableWrites)
{
    auto message = routerOf(kRtr1, 1);
    auto result = commissionRouter(*message);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;
    for (uint8_t byte : message->routingTables) ASSERT_EQ(0xFF, byte);
    const auto requests = requestsTo("rtr1");
    for (const auto& r : requests) {
        EXPECT_NE("76", r.substr(0, 2));
        EXPECT_NE("7E 76", r.substr(0, 5));
    }
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "6E 020037010401") != requests.end());
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "7E 6E020037010401") != requests.end());
    // Both domain entries of both sides, with a key of zeros (masked in the log).
    size_t domains = 0;
    // The near side logs the code and the entry apart ("63 00"), the far side joined behind the
    // wrapper ("7E 6300"), hence the prefixes of five and seven characters. Two entries on two
    // sides make the 4 expected.
    for (const auto& r : requests)
        if (r.substr(0, 5) == "63 00" || r.substr(0, 5) == "63 01" || r.substr(0, 7) == "7E 6300" ||
            r.substr(0, 7) == "7E 6301")
            ++domains;
    EXPECT_EQ(4u, domains);
}

// The fault on 7E hits only what is passed on to the far side, so the near side runs through
// first. The error text does not tell which side failed, and both statuses are -1 although the
// near side had finished: the router succeeds or fails as a whole.
TEST_F(RouterCommissionTest, AFarSideFailingAfterTheNearSideFailsTheWhole)
{
    setFault("rtr1", R"({"code": "0x7E", "do": "failCode"})");
    auto message = routerOf(kRtr1, 3);
    auto result = commissionRouter(*message);
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ("Request status fail", result->error);
    EXPECT_EQ(-1, result->nearStatus);
    EXPECT_EQ(-1, result->farStatus);
    // The near side was done all the same.
    const auto requests = requestsTo("rtr1");
    EXPECT_TRUE(std::find(requests.begin(), requests.end(), "6E 020037010403") != requests.end());
}

class BindingQueryTest : public DeviceCommissionTaskTest {};

// Commissions the device first so that the contents are known: address entries 0 and 3 bound, and
// each variable pointing at one of them. The query then has to return the same tables from the
// device alone, as its message carries only sizes.
TEST_F(BindingQueryTest, TheTablesReadBackAreTheDevices)
{
    auto message = commissionOf(kDev1, true, "9000010203040506");
    message->addressTable.addEntry(0, subnetNode(0, 1, 9));
    message->addressTable.addEntry(3, subnetNode(3, 1, 12));
    message->nvConfigTable.addEntry(0, variable(0, 0x0200, 0));
    message->nvConfigTable.addEntry(1, variable(1, 0x0201, 3));
    ASSERT_TRUE(commission(*message)->success);

    DeviceQueryBindingMessage query(kDev1, 512, 3, 0, 4, 2, 2);
    LogCapture log(base::Logger::INFO);
    runTask(query);
    auto result = takeResult<DeviceQueryResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success);
    EXPECT_EQ(kDev1, result->neuronId);
    ASSERT_EQ(4u, result->addressTable.getEntries().size());
    EXPECT_EQ(9, result->addressTable.getEntry(0)->getNode());
    EXPECT_EQ(12, result->addressTable.getEntry(3)->getNode());
    // Unbound entries are returned as well, with type 0, so the result has as many entries as were
    // asked for: 4 addresses, and 2 variables plus 2 aliases.
    EXPECT_EQ(0, result->addressTable.getEntry(1)->getAddressType());
    ASSERT_EQ(4u, result->nvConfigTable.getEntries().size());
    EXPECT_EQ(0x0200, result->nvConfigTable.getEntry(0)->getSelector());
    EXPECT_EQ(0x0201, result->nvConfigTable.getEntry(1)->getSelector());
    EXPECT_EQ(3, result->nvConfigTable.getEntry(1)->getAddressTableIndex());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos,
              text.find("start query NeuronId: 0A 00 00 00 00 21, NvCount: 2, AliasCount: 2, AddressCount: 4\n"));
    EXPECT_NE(std::string::npos, text.find("Read AddressCount: 4 from NeuronId: 0A 00 00 00 00 21 with status OK\n"));
    EXPECT_NE(std::string::npos, text.find("Read NvTableCount: 4 from NeuronId: 0A 00 00 00 00 21 with status OK\n"));
    EXPECT_NE(std::string::npos, text.find("end   query NeuronId: 0A 00 00 00 00 21 with result: OK\n"));

    // A failing address read stops before the variables.
    setFault("dev1", R"({"code": "0x67", "do": "failCode"})");
    const size_t mark = requestsTo("dev1").size();
    runTask(query);
    result = takeResult<DeviceQueryResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(result->success);
    // One 67 and nothing after it: the first refused address entry ends the query, without trying
    // the other three or reading a variable.
    EXPECT_EQ(std::vector<std::string>{"67"}, codesOf(requestsTo("dev1", mark)));
}

class ApplicationStateTest : public DeviceCommissionTaskTest {};

// The task does not rely on the answer to its request but polls the status until bit 0x08,
// offline, matches what was asked for. The steps below build on each other, as each one starts
// from the state the previous one left the device in.
TEST_F(ApplicationStateTest, TheStateCountsOnceTheDeviceShowsIt)
{
    auto message = commissionOf(kDev1, true, "9000010203040506");
    ASSERT_TRUE(commission(*message)->success);

    DeviceApplicationStateMessage offline(false, false, false, kDev1, 512, 3, 0);
    // The step of 32 ms moves the clock four times as far per turn as the default.
    runTask(offline, 32);
    auto result = takeResult<DeviceApplicationStateResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;
    EXPECT_NE(0, result->status & 0x08);
    EXPECT_TRUE(result->error.empty());

    DeviceApplicationStateMessage online(true, false, false, kDev1, 512, 3, 0);
    runTask(online, 32);
    result = takeResult<DeviceApplicationStateResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success) << result->error;
    EXPECT_EQ(0, result->status & 0x08);

    // A device that ignores the request: five polls, then the state asked for.
    setFault("dev1", R"({"code": "0x6C", "do": "silence"})");
    const size_t mark = requestsTo("dev1").size();
    // The device is online from the step before, so the request for offline is not already met
    // when the polling starts. The silence on 6C does not end the run: the task goes on to its
    // polls, and the status in the result is what they saw, still online.
    runTask(offline, 32);
    result = takeResult<DeviceApplicationStateResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ("Cannot set device to: offline", result->error);
    EXPECT_EQ(0, result->status & 0x08);
    size_t polls = 0;
    // The comparison yields 0 or 1, so the sum counts the status requests.
    for (const auto& r : requestsTo("dev1", mark)) polls += r.substr(0, 2) == "51";
    EXPECT_EQ(5u, polls);

    // No answers at all.
    net.clearFaults("dev1");
    // The mode request is answered again and only the status is refused. With no poll answered
    // there is no status to report, hence the other text and the -1.
    setFault("dev1", R"({"code": "0x51", "do": "failCode"})");
    runTask(offline, 32);
    result = takeResult<DeviceApplicationStateResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ("Cannot communicate with device", result->error);
    EXPECT_EQ(-1, result->status);

    // A zero Neuron ID: nothing sent.
    DeviceApplicationStateMessage none(false, false, true, NeuronId(), 512, 3, 0);
    runTask(none);
    result = takeResult<DeviceApplicationStateResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(result->success);
    // The far-side flag comes back from the request even when nothing was sent, so the receiver
    // can still tell which side the result belongs to.
    EXPECT_TRUE(result->farSide);
    EXPECT_TRUE(result->error.empty());
}

// The other tests call process directly; this one goes through the task's own thread and queue.
// The unknown message is put in first, so the query's result also proves that the loop carried on
// after it.
TEST_F(DeviceCommissionTaskTest, ARunningTaskTakesItsMessagesInOrderAndNamesTheUnknown)
{
    DeviceCommissionTask task;
    task.start("commission");
    LogCapture log(base::Logger::WARN);
    task.getMessageQueue()->push(new LonMessage());
    task.getMessageQueue()->push(new DeviceQueryBindingMessage(kDev1, 512, 3, 0, 1, 0, 0));
    EXPECT_TRUE(advanceUntil([&] { return results->getSize() >= 1; }, 8));
    // Stopped before the results and the log are read, so that the task's thread no longer adds to
    // either.
    task.stop();
    auto result = takeResult<DeviceQueryResultMessage>();
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->success);
    EXPECT_NE(std::string::npos, log.text().find("[DeviceCommissionTask::process] unknown message received\n"));
}

} // namespace

namespace {

// The driver's own task with the driver's queue as its target: what comes back reaches the
// device's commands and tables.
class CommissionThroughTheDriver : public LonSimFixture {
protected:
    // Built on LonSimFixture and not on CommissionTaskFixture, which would send the results to a
    // queue of its own and keep them from the driver.
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi(kCommissionNet);
    }
    // The driver's view of dev1. Neuron ID and program ID have to match the net, or commissioning
    // stops at the first check; channel 516 is 0x0204. Address entry 2 with node 33 and a variable
    // that points to it are what the tests look for on the device afterwards. Null when the device
    // could not be put.
    DriverDevice* putDev1()
    {
        DriverDevice* device = putDevice(
            30, R"("uniqueId":"0A0000000021","programId":"9000010203040506","address":{"channelId":516,)"
                R"("domain":[{"domainId":"11","domainLength":1,"subnet":1,"nodeId":21}]})",
            "");
        if (!device) return nullptr;
        device->addressTable.setMaxCount(4);
        device->addressTable.addEntry(2, subnetNode(2, 1, 33));
        device->nvConfigTable.setCounts(2, 2);
        device->nvConfigTable.addEntry(0, variable(0, 0x0150, 2));
        return device;
    }
    using Cmd = schema::fragment::Cmd;
    // Goes the way of a real command: it is entered in the device's table, set to Pending, and the
    // message is queued for the driver's task. Pending has to be set before the push, as the wait
    // ends as soon as the state is anything else. If the wait runs out, Pending is returned, and
    // PS_Request if the command was not found, so neither passes for Done or Error.
    Cmd::E_ProcessingState runCommand(DriverDevice& device, const std::string& name, base::Message* message)
    {
        driver->addCommand(name, new Cmd(), device);
        driver::Command* command = device.getCommandTable().getCommandChangeable(name);
        if (!command) return Cmd::PS_Request;
        command->getCmdChangeable()->setProcessingState(Cmd::PS_Pending);
        driver->getCommissionTask()->getMessageQueue()->push(message);
        withClockRunning([&] {
            pumpUntil([&] { return command->getCmd()->getProcessingState() != Cmd::PS_Pending; }, 10000);
        }, 8);
        return command->getCmd()->getProcessingState();
    }
};

using schema::fragment::Cmd;

TEST_F(CommissionThroughTheDriver, TheDevicesCommandIsDoneOrCarriesTheTasksText)
{
    DriverDevice* device = putDev1();
    ASSERT_NE(nullptr, device);
    // The message is a snapshot of the device taken here, and the pointer goes to the task's
    // queue, so it is not used again after the call.
    EXPECT_EQ(Cmd::PS_Done, runCommand(*device, DriverDevice::cmdCommission, new DeviceCommissionMessage(true, *device)));
    EXPECT_EQ(nullptr, device->getCommandTable().getCommand(DriverDevice::cmdCommission)->getCmd()->getResult());
    lonstack::LtUniqueId id = kDev1.toLtUniqueId();
    LtAddressConfiguration back(2);
    ASSERT_TRUE(callHostNi([&](HostNI& n) { return n.queryAddress(&id, 512, 3, back, false); }));
    EXPECT_EQ(33, back.getNode());

    // Another program on the device: the command's error is the task's text.
    DeviceCommissionMessage* wrong = new DeviceCommissionMessage(true, *device);
    // Only the message is changed. The driver's device keeps the right program ID, so the mismatch
    // arises in the task, and the text names the ID that was read from the device.
    wrong->programId = base::ProgId("9000010203040599");
    EXPECT_EQ(Cmd::PS_Error, runCommand(*device, DriverDevice::cmdCommission, wrong));
    const json::Value* result = device->getCommandTable().getCommand(DriverDevice::cmdCommission)->getCmd()->getResult();
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(R"({"error":"ProgramId do not match. Existing ProgramId: 9000010203040506"})", result->stringify(0));
}

TEST_F(CommissionThroughTheDriver, ABindingQueryGivesTheDeviceTheTablesReadBack)
{
    DriverDevice* device = putDev1();
    ASSERT_NE(nullptr, device);
    ASSERT_EQ(Cmd::PS_Done, runCommand(*device, DriverDevice::cmdCommission, new DeviceCommissionMessage(true, *device)));
    // The driver forgets its tables; the query brings the device's back.
    device->addressTable = AddressTable();
    device->nvConfigTable = NvConfigTable();
    // The sizes have to be set again before the query is built, because its message takes the
    // counts from the device. They are also what makes 4 address entries the number to wait for.
    device->addressTable.setMaxCount(4);
    device->nvConfigTable.setCounts(2, 2);
    driver->getCommissionTask()->getMessageQueue()->push(new DeviceQueryBindingMessage(*device));
    withClockRunning([&] { pumpUntil([&] { return device->addressTable.getEntries().size() == 4; }, 10000); }, 8);
    // The wait can also end by its time limit, so the size is asserted before entry 2 is used.
    ASSERT_EQ(4u, device->addressTable.getEntries().size());
    EXPECT_EQ(33, device->addressTable.getEntry(2)->getNode());
    ASSERT_NE(nullptr, device->nvConfigTable.getEntry(0));
    EXPECT_EQ(0x0150, device->nvConfigTable.getEntry(0)->getSelector());
    EXPECT_EQ(2, device->nvConfigTable.getEntry(0)->getAddressTableIndex());
    // Two variables and two aliases: the unbound ones are brought back too, although the driver
    // had only variable 0 before.
    EXPECT_EQ(4u, device->nvConfigTable.getEntries().size());
}

} // namespace
