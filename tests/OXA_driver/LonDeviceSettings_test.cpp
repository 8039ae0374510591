// What the driver writes into a LON device's address and commands: domain entries, router
// mode and side, ports, state-command requests and the time servers an IP-852 router shows.

#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/DomainId.h"
#include "OXA_driver/DriverDevice.h"
#include "kest/driver/CommandTable.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace kest {
namespace testing {
namespace {

using lon_driver::DomainId;
using lon_driver::DriverDevice;
using schema::fragment::Cmd;

// Calls a device's setters and commands directly and compares what they leave in its address,
// command states and status list. Each test makes its devices with addDevice() from a fragment of
// meta JSON, acts on them, and then reads the result back as text or through the getters. Because
// whole address objects are compared as strings, the order and type of the keys count as much as
// their values. The static helpers only read, so they can be called between steps without changing
// what is tested.
class LonDeviceSettings : public LonDriverFixture {
protected:
    // The address object as JSON; "none" without one.
    static std::string address(const DriverDevice& device)
    {
        // Missing configuration, missing meta and an address of another class all end in the same
        // "none", so callers never have to test for null themselves.
        const auto* meta = device.getCfg() ? device.getCfg()->getMeta() : nullptr;
        const auto* object =
            meta ? dynamic_cast<const schema::fragment::deviceaddress::Object*>(meta->getAddress()) : nullptr;
        if (!object) return "none";
        json::Value out;
        object->getValue().toJson(out);
        return out.stringify(0);
    }
    static std::string command(const DriverDevice& device, const std::string& name)
    {
        // The text is the state, followed by the desired value where the command has one, such as
        // "request online" or plain "pending"; a command that is absent gives "none".
        return commandState(device, name);
    }
    static bool status(const DriverDevice& device, const std::string& name)
    {
        // A device without meta reads as not having the status, so a false result alone does not
        // prove that the status was cleared.
        const auto* meta = device.getMeta();
        return meta && util::SchemaUtil::isStatus(meta->getStatus(), name, true);
    }
};

TEST_F(LonDeviceSettings, DomainEntriesAreMadeWhereMissingAndWrittenAsHexadecimal)
{
    struct Case {
        const char* meta; // what the device's meta holds
        int entry;
        const char* expected;
    };
    // Expected texts show that an existing entry keeps its keys and gets the new ones behind them.
    // An address whose "domain" is the string "broken" gets a new object, an empty array gets its
    // first element, and an array without element 1 is not extended. Entries 2 and -1 do not even
    // create the address.
    const Case cases[] = {
        {"", 0, R"({"domain":{"0":{"domainId":"2A","domainLength":1,"subnet":0,"nodeId":0}}})"},
        // Entry 1 is only written when the host sent it; entry 0 is made all the same.
        {"", 1, R"({"domain":{"0":{"domainId":"","domainLength":0,"subnet":0,"nodeId":0}}})"},
        {R"("address":{"domain":{"0":{"subnet":3},"1":{"subnet":4}}})", 1,
         R"({"domain":{"0":{"subnet":3},"1":{"subnet":4,"domainId":"2A","domainLength":1}}})"},
        // Stored documents with the entries as an array keep that form.
        {R"("address":{"ipPort":1628,"domain":[{"subnet":3,"nodeId":4}]})", 0,
         R"({"ipPort":1628,"domain":[{"subnet":3,"nodeId":4,"domainId":"2A","domainLength":1}]})"},
        {R"("address":{"domain":[{"subnet":3}]})", 1, R"({"domain":[{"subnet":3}]})"},
        {R"("address":{"domain":{"0":{"subnet":3}}})", 0, R"({"domain":{"0":{"subnet":3,"domainId":"2A","domainLength":1}}})"},
        {R"("address":{"domain":"broken"})", 0, R"({"domain":{"0":{"domainId":"2A","domainLength":1,"subnet":0,"nodeId":0}}})"},
        {R"("address":{"domain":[]})", 0, R"({"domain":[{"domainId":"2A","domainLength":1,"subnet":0,"nodeId":0}]})"},
        {"", 2, "none"},
        {"", -1, "none"},
    };
    int id = 10;
    for (const Case& c : cases) {
        // Every case gets a device of its own, from id 11 on, so that no address carries over into
        // the next case.
        DriverDevice* device = addDevice(++id, c.meta);
        device->setDomain(DomainId("2A"), c.entry);
        EXPECT_EQ(c.expected, address(*device)) << c.meta << " entry " << c.entry;
    }
    DriverDevice* device = addDevice(30);
    // Seven bytes go in and six are kept: 77 is dropped, and the length read back is 6. Subnet and
    // node are then written into the same entry 0.
    device->setDomain(DomainId("11 22 33 44 55 66 77"), 0);
    device->setSubnet(9, 0);
    device->setNodeId(17, 0);
    EXPECT_EQ(DomainId("112233445566"), device->getDomainId(0));
    EXPECT_EQ(6u, device->getDomainId(0).getLength());
    EXPECT_EQ(9, device->getSubnet(0));
    EXPECT_EQ(17, device->getNodeId(0));
    EXPECT_TRUE(device->getDomainId(1).isEmpty());
    // Built without addDevice(), so there is no document to write to; the setter has to accept
    // that and the getter has to answer with an empty domain.
    DriverDevice bare;
    bare.setDomain(DomainId("2A"), 0);
    EXPECT_TRUE(bare.getDomainId(0).isEmpty()) << "a device without configuration keeps nothing";
}

TEST_F(LonDeviceSettings, RouterModeSideAndPortsAreKeptAsTheirTexts)
{
    DriverDevice* device = addDevice(11);
    // 5 stands for "no mode" here, because 0 is already taken by "Configured".
    EXPECT_EQ(5, device->getRouterMode()) << "no mode";
    EXPECT_EQ(-1, device->getChannelId());
    const struct {
        int mode;
        const char* text;
    } modes[] = {{0, "Configured"}, {1, "Learning"}, {2, "Bridge"}, {3, "Repeater"}};
    for (const auto& m : modes) {
        device->setRouterMode(m.mode);
        EXPECT_EQ(m.text, device->getAddressString("routerMode"));
        EXPECT_EQ(m.mode, device->getRouterMode());
    }
    // The loop above ended with mode 3, so an unchanged "Repeater" shows that both calls were
    // ignored. That includes 5, the very value the getter returns when no mode is set.
    device->setRouterMode(5);
    device->setRouterMode(-1);
    EXPECT_EQ("Repeater", device->getAddressString("routerMode")) << "an unknown mode is not written";
    // Any side other than 0 tried here counts as far: 1 and -1 both do, and 0 switches back to
    // near.
    device->setRouterSide(1);
    EXPECT_TRUE(device->getRouterSide());
    device->setRouterSide(-1);
    EXPECT_EQ("Far", device->getAddressString("routerSide"));
    device->setRouterSide(0);
    // The qualified name calls the getter of DriverDeviceProperties itself, which is compared with
    // RS_Near, while the plain call above is used as a truth value.
    EXPECT_EQ(DriverDevice::RS_Near, device->DriverDeviceProperties::getRouterSide());
    device->setIpPort(1628);
    device->setChannelId(4);
    device->setAddressString("disabled", "false");
    device->setInitialAuthenticationKey("00112233");
    // The keys stand in the order they were first written. The port and channel are numbers,
    // whereas "disabled" went through setAddressString() and stays the text "false".
    EXPECT_EQ(
        R"({"routerMode":"Repeater","routerSide":"Near","ipPort":1628,"channelId":4,"disabled":"false","initialAuthenticationKey":"00112233"})",
        address(*device));
    EXPECT_EQ(4, device->getChannelId());
}

TEST_F(LonDeviceSettings, CommissionRequestsMakeTheirCommandsAndCancelsReachOnlyThoseThatExist)
{
    DriverDevice* device = addDevice(11);
    device->requestCommission();
    EXPECT_EQ("none", command(*device, "commission")) << "a request is only for commands the device has";

    // Unlike requestCommission(), this creates the commands it needs, and always as a pair: true
    // asks for commission and online, false for decommission and offline.
    device->setCommissionRequest(true);
    EXPECT_EQ("request commission", command(*device, "commission"));
    EXPECT_EQ("request online", command(*device, "applicationState"));
    device->setCommissionRequest(false);
    EXPECT_EQ("request decommission", command(*device, "commission"));
    EXPECT_EQ("request offline", command(*device, "applicationState"));

    addCommand(*device, "reset", Cmd::PS_Done);
    addCommand(*device, "queryStatus", Cmd::PS_Pending);
    // At this point two commands are requested, one is done and one is pending. Even the done
    // reset turns to cancel, so the earlier state does not protect a command.
    device->cancelPendingCommands();
    // Only the first six characters are compared, as the commands with a desired value carry it
    // behind the state.
    for (const char* name : {"commission", "applicationState", "reset"})
        EXPECT_EQ("cancel", command(*device, name).substr(0, 6)) << name;
    EXPECT_EQ("pending", command(*device, "queryStatus")) << "not one of the long-running commands";
    for (const char* name : {"queryDomain", "fetchProgramId", "applicationDownload"})
        EXPECT_EQ("none", command(*device, name)) << name;

    // The cancelled commands still hold their desired values, so asking again repeats the last
    // wish, decommission and offline, and does not fall back to commission.
    device->requestCommission();
    EXPECT_EQ("request decommission", command(*device, "commission"));
    EXPECT_EQ("request offline", command(*device, "applicationState"));
}

TEST_F(LonDeviceSettings, ADeviceIsReadyForDataPointsWhenNothingOfItsCommissioningRuns)
{
    const std::string id = R"("uniqueId":"0A0000000001")";
    struct Case {
        const char* what;
        std::string meta;
        const char* command;
        Cmd::E_ProcessingState state;
        const char* desired;
        bool ready;
    };
    // A done commission is judged by its desired value, and any other state of it blocks. A
    // cancelled application state or a failed reset does not block, while a requested or pending
    // one does.
    const Case cases[] = {
        {"commissioned", id, nullptr, Cmd::PS_Done, nullptr, true},
        {"no Neuron ID", "", nullptr, Cmd::PS_Done, nullptr, false},
        {"disabled", id + R"(,"enabled":false)", nullptr, Cmd::PS_Done, nullptr, false},
        {"commission done", id, "commission", Cmd::PS_Done, "commission", true},
        {"decommissioned", id, "commission", Cmd::PS_Done, "decommission", false},
        {"commission pending", id, "commission", Cmd::PS_Pending, "commission", false},
        {"commission failed", id, "commission", Cmd::PS_Error, "commission", false},
        {"application state requested", id, "applicationState", Cmd::PS_Request, "online", false},
        {"application state cancelled", id, "applicationState", Cmd::PS_Cancel, "online", true},
        {"reset pending", id, "reset", Cmd::PS_Pending, nullptr, false},
        {"reset failed", id, "reset", Cmd::PS_Error, nullptr, true},
    };
    int n = 10;
    for (const Case& c : cases) {
        DriverDevice* device = addDevice(++n, c.meta);
        if (c.command) {
            driver::Command* found = addCommand(*device, c.command, c.state);
            // Set before the check, because a done commission without its desired value could not
            // tell commissioned from decommissioned.
            if (c.desired) found->getCmdChangeable()->getArg()[DriverDevice::str_desired] = c.desired;
        }
        EXPECT_EQ(c.ready, device->isReadyForDpAccess()) << c.what;
    }
}

TEST_F(LonDeviceSettings, AnIpRouterShowsWhetherItsTimeServersAreTheDrivers)
{
    DriverDevice* ipRouter = addDevice(11, "", "/~/type/dev/LON/RouterLtIp");
    DriverDevice* field = addDevice(12);
    const uint32_t a = ipv4("10.0.0.1");
    const uint32_t b = ipv4("10.0.0.2");
    struct Case {
        const char* what;
        uint32_t ip1;
        uint16_t port1;
        uint32_t ip2;
        uint16_t port2;
        bool notSynced; // against the servers a and b on port 123
    };
    // Servers are compared by position and with their ports, so the same two in swapped order
    // differ. A router without any server is not reported, but one with only the first is.
    const Case cases[] = {
        {"the same", a, 123, b, 123, false},
        {"swapped", b, 123, a, 123, true},
        {"another port", a, 124, b, 123, true},
        {"only the first", a, 123, 0, 0, true},
        {"none configured", 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Both devices are reused for all cases, so each call must replace the earlier servers
        // completely. The last case follows one that set the status and therefore also checks that
        // it is cleared.
        ipRouter->setSntpServers(c.ip1, c.port1, c.ip2, c.port2);
        field->setSntpServers(c.ip1, c.port1, c.ip2, c.port2);
        ipRouter->checkSntpServerConfig(a, 123, b, 123);
        field->checkSntpServerConfig(a, 123, b, 123);
        EXPECT_EQ(c.notSynced, status(*ipRouter, "sntpServerConfigNotSynced")) << c.what;
        EXPECT_FALSE(status(*field, "sntpServerConfigNotSynced")) << c.what << ": not an IP-852 router";
    }
    ipRouter->setSntpServers(a, 123, 0, 0);
    EXPECT_EQ(R"({"sntpServerIP1":"10.0.0.1","sntpServerPort1":"123"})", address(*ipRouter));
    // A port without its server is no port.
    EXPECT_TRUE(ipRouter->isSntpConfigEqual(a, 123, 0, 123));
    EXPECT_FALSE(ipRouter->isSntpConfigEqual(a, 123, b, 123));
}

} // namespace
} // namespace testing
} // namespace kest
