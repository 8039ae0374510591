// The driver's own binding of outputs to their forward targets: the selectors and handles the
// data points take, the address, alias and group entries the devices get, the connection
// records the host reads, and what goes when a binding is taken apart.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/BindingList.h"
#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDeviceBinding.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverUtil.h"
#include "OXA_driver/LonDriver.h"
#include "kest/driver/Fb.h"
#include "kest/util/BinaryUtils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;
using lon_driver::DriverDeviceBinding;
using lon_driver::DriverDp;

// Points of kPercent and kLux must not be bound to each other even with equal lengths, while
// kUserA and kUserB may be.
const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";
const std::string kLux = "/~/type/value/LON/0000000000000000-0/SNVT_lux";
const std::string kUserA = "/~/type/value/LON/9FFFFF0000000000-3/UNVT_a";
const std::string kUserB = "/~/type/value/LON/9FFFFF0000000000-3/UNVT_b";

// The first five bytes hold the type, the node and the subnet or group. The proxies sit in byte 8,
// so entries that differ only in their proxies print the same text here.
std::string hex(const DriverDeviceBinding::AddressEntry& entry, size_t bytes = 5)
{
    return util::BinaryUtils::toString(base::Buffer(entry.data(), static_cast<uint32_t>(bytes)));
}

// An empty table gives an empty string, which is how the tests check that no entry is left.
std::string hexAll(const std::vector<DriverDeviceBinding::AddressEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries) text += (text.empty() ? "" : ", ") + hex(entry);
    return text;
}

// A data point of length 2; more: further members.
std::string nv(int handle, const std::string& direction, const std::string& type = kPercent,
               const std::string& more = "")
{
    // A handle of -1 in an nv configuration asks the device to choose one, while 0 or more is
    // taken as given.
    std::string cfg = R"({"type":"/~/type/dpCfg","direction":")" + direction + R"(","handle":)" +
                      std::to_string(handle) + R"(,"length":2,"valueType":")" + type + "\"";
    return cfg + (more.empty() ? "" : "," + more) + "}";
}

// The block is "f" throughout, as put() creates it: target(7, "in") is
// "/~/7/fb/f/dp/in/dat/value".
std::string target(int device, const std::string& name) { return "/~/" + std::to_string(device) + "/fb/f/dp/" + name + "/dat/value"; }

// "forward" towards the targets, each plain true or the given object.
std::string forward(const std::vector<std::pair<std::string, std::string>>& targets)
{
    // An empty second string stands for plain true, a target without wishes. A non-empty one must
    // be a complete JSON object, as it is pasted in unquoted.
    std::string text = R"("forward":{"/dat/value":{)";
    for (size_t i = 0; i < targets.size(); ++i)
        text += (i ? "," : "") + ("\"" + targets[i].first + "\":") + (targets[i].second.empty() ? "true" : targets[i].second);
    return text + "}}";
}

// Tests create devices with put(), call updateBinding() or one of the reset methods on an output,
// and then read the in-memory tables and selectors. Targets are looked up by path, so an output
// finds an input through the device number and the name given to target().
class LonBindingEngine : public LonBusFixture {
protected:
    // The management service has to be on, since without it updateBinding() changes nothing.
    // Channel 21 is the one put() links its devices to, so it must exist before the first device
    // does.
    void SetUp() override
    {
        LonBusFixture::SetUp();
        driver->onDriverInitialized();
        driver->SetManagementService(true);
        // The senders' entries carry 512 ms and 3 retries.
        host("PUT", "/~/21", docText(kLonChannelType, 21, R"("timeout":512,"retryCount":3)"));
        drain();
        router.clear();
    }
    // A device of subnet and node (0 0: not addressed) with block "f"; its address table holds 15.
    DriverDevice* put(int id, int subnet, int node, const std::vector<std::pair<std::string, std::string>>& dps)
    {
        // The id and the label are derived from the device number. Adding 10 keeps the last byte
        // at two digits for numbers 0 to 89, so the whole id has twelve; a larger number would
        // make it too long.
        DriverDevice* device = putDevice(id,
                                         R"("link":{"channel":"/~/21"},)" +
                                             lonAddress("0A00000000" + std::to_string(10 + id), subnet, node) +
                                             R"(,"label":"d)" + std::to_string(id) + "\"",
                                         lonFb(dps));
        if (device) {
            // Creation wrote the unbound selectors: what a test looks at comes after.
            device->setBindingNeedsUpdate(false);
            // The sizes are set by hand after creation. Ten variables and five aliases mean that
            // buildTables() puts the aliases at indexes 10 to 14, behind the variables.
            device->addressTableSize = 15;
            device->nvTableSize = 10;
            device->nvConfigTable.setCounts(10, 5);
        }
        return device;
    }
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    // The connection the source holds towards the target, as JSON; "true" for a plain target.
    std::string connection(DriverDp& source, int device, const std::string& name)
    {
        // Reads the record from the configuration's JSON rather than from the object, so the test
        // sees the form the host gets. The result "none" means the source does not list the
        // target, while "true" means it is listed but no connection was recorded.
        json::Value cfg;
        source.cfg()->toJson(cfg);
        const json::Value* list = cfg.findProperty("forward");
        list = list ? list->findProperty("/dat/value") : nullptr;
        const json::Value* entry = list ? list->findProperty(target(device, name)) : nullptr;
        return entry ? entry->stringify(0) : "none";
    }
    // This status follows setBindingNeedsUpdate(): it is raised with true and cleared with false,
    // so put() leaves it clear and a later true comes from the test's own steps.
    bool notSynced(int id)
    {
        return device(id)->hasStatus("BindingNotSynced", true);
    }
};

// Selectors up to 12287 can be bound and those from 12288 to 16383 mark an unbound point. The
// unbound selector is 16383 minus the handle, so handle 5 gives 16378 and handle 6 gives 16377.
TEST_F(LonBindingEngine, DataPointsTakeAHandleAndKeepOnlySelectorsOfFourteenBits)
{
    // A configured selector is kept when it lies between 0 and 16383 and is otherwise replaced by
    // the unbound one. For handle 5000 the subtraction would give 11383, which is a bound
    // selector, so such a handle gets 16383 instead.
    const struct {
        const char* what;
        std::string cfg;
        int handle;
        std::string address;
    } cases[] = {
        {"beyond the selectors", R"({"type":"/~/type/dpCfg","direction":"in","handle":5,"address":20000})", 5, "16378"},
        {"0x4000 would wrap to 0", R"({"type":"/~/type/dpCfg","direction":"in","handle":5,"address":16384})", 5, "16378"},
        {"the last bound selector", R"({"type":"/~/type/dpCfg","direction":"in","handle":5,"address":12287})", 5, "12287"},
        {"the last unbound selector", R"({"type":"/~/type/dpCfg","direction":"in","handle":5,"address":16383})", 5, "16383"},
        {"a negative one", R"({"type":"/~/type/dpCfg","direction":"in","handle":5,"address":-1})", 5, "16378"},
        {"none", R"({"type":"/~/type/dpCfg","direction":"in","handle":6})", 6, "16377"},
        {"a handle beyond the unbound block", R"({"type":"/~/type/dpCfg","direction":"in","handle":5000})", 5000, "16383"},
        {"a file CP keeps its place and takes no handle",
         R"({"type":"/~/type/cpCfg","direction":"in","handle":-1,"address":{"fileIndex":1,"fileOffset":4}})", -1,
         R"({"fileIndex":1,"fileOffset":4})"},
    };
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a device of its own because handles are counted per device; on a shared
        // one the repeated handle 5 would already be taken.
        ASSERT_NE(nullptr, put(++id, 0, 0, {{"d", c.cfg}}));
        DriverDp* d = dp(id, "d");
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.handle, d->getHandle());
        EXPECT_EQ(c.address, d->getAddressStr());
    }

    // Handles 0, 1 and 3 taken: the new one takes 2, and a deleted one gives its handle back.
    put(50, 0, 0, {{"a", nv(0, "in")}, {"b", nv(1, "in")}, {"c", nv(3, "in")}, {"n", nv(-1, "in")}});
    // The point configured with -1 takes the lowest free handle, and its unbound selector follows
    // from it: 16383 - 2 = 16381.
    EXPECT_EQ(2, dp(50, "n")->getHandle());
    EXPECT_EQ("16381", dp(50, "n")->getAddressStr());
    // Despite its name, dpSelectorRange tracks the handles in use. With 0 to 3 taken the next is
    // 4, and deleting "b" frees 1 again.
    EXPECT_EQ(4, device(50)->dpSelectorRange.findLowestFree());
    dp(50, "b")->onDelete();
    EXPECT_EQ(1, device(50)->dpSelectorRange.findLowestFree());
}

// With a single target device the sender needs one entry addressed by subnet and node, and no
// group. The source takes the lowest free selector of the driver's range, here 100, and hands it
// to the input.
TEST_F(LonBindingEngine, AnOutputWithOneTargetOnAnotherDeviceGetsASubnetNodeEntry)
{
    put(7, 3, 7, {{"in", nv(0, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}}))}});
    EXPECT_FALSE(notSynced(6));
    DriverDp* source = dp(6, "out");
    source->updateBinding();

    // In this entry 01 is the subnet/node type, 07 the node and the last 03 the subnet of device
    // 7.
    EXPECT_EQ("01 07 A3 0A 03", hexAll(device(6)->addressEntries));
    EXPECT_EQ("100", source->getAddressStr());
    EXPECT_EQ("100", dp(7, "in")->getAddressStr()) << "the target takes the source's selector";
    EXPECT_EQ(0, source->getAddressIndex());
    EXPECT_EQ(0, source->getServiceType());
    // The binding replaces the plain true with a full record. A subnet/node connection without a
    // wish for a service is acknowledged, which is service type 0 on the source.
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","addressType":"subnet_node","addressIndex":0,)"
              R"("serviceType":"acknowledged"}})",
              connection(*source, 7, "in"));
    EXPECT_TRUE(notSynced(6));
    EXPECT_TRUE(device(6)->getBindingNeedsUpdate());
    EXPECT_TRUE(device(6)->aliasEntries.empty());
    EXPECT_TRUE(device(7)->addressEntries.empty()) << "a target of one source needs no entry";
    EXPECT_TRUE(driver->getSelectorRange().getUsed().count(100));

    // Binding again reuses everything.
    source->updateBinding();
    // An equal address entry is found instead of appended and a bound selector is kept. Otherwise
    // each update would use up one more of the 15 entries and another selector.
    EXPECT_EQ(1u, device(6)->addressEntries.size());
    EXPECT_EQ("100", source->getAddressStr());
    EXPECT_EQ(1u, driver->getSelectorRange().getUsed().size());
}

// Several target devices are reached through one group entry, so one selector serves them all and
// no alias is needed.
TEST_F(LonBindingEngine, TargetsOnThreeDevicesFormGroupFive)
{
    put(7, 3, 7, {{"in", nv(0, "in")}});
    put(8, 3, 8, {{"in", nv(0, "in")}});
    put(9, 3, 9, {{"in", nv(0, "in")}});
    // Only the target on device 8 states a service. The others fall back to "repeated", the
    // default for a group, whereas a subnet/node binding defaults to "acknowledged".
    const std::string unack = R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","serviceType":"unacknowledged"}})";
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}, {target(8, "in"), unack}, {target(9, "in"), ""}}))}});
    DriverDp* source = dp(6, "out");
    source->updateBinding();

    // Sender and receivers hold the same entry: the sender addresses the group with it, and a
    // receiver belongs to the group through it. The last byte is the group number, 5 for the first
    // group.
    for (int id : {6, 7, 8, 9}) EXPECT_EQ("80 00 A3 9A 05", hexAll(device(id)->addressEntries)) << id;
    for (int id : {7, 8, 9}) EXPECT_EQ("100", dp(id, "in")->getAddressStr()) << id;
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","addressType":"group","addressIndex":0,"serviceType":"repeated"}})",
              connection(*source, 7, "in"));
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","addressType":"group","addressIndex":0,)"
              R"("serviceType":"unacknowledged"}})",
              connection(*source, 8, "in"));
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","addressType":"group","addressIndex":0,"serviceType":"repeated"}})",
              connection(*source, 9, "in"))
        << "each target's own wish";
    EXPECT_TRUE(source->getTargetDevices().size() == 3u);
    // The argument names an output to leave out of the question; null leaves out none.
    EXPECT_TRUE(device(7)->IsGroupMember(nullptr));

    // Taken apart: no entry is left anywhere and the selector goes back.
    DriverDp::ForwardMap previous;
    // The old targets are saved before the list is cleared. Afterwards the configuration no longer
    // names them, and resetBinding() needs them to free the inputs and the group entries on the
    // other devices.
    previous.assign(source->cfg()->getForward());
    source->cfgChangeable()->getForward().clear();
    source->resetBinding(&previous);
    for (int id : {6, 7, 8, 9}) EXPECT_EQ("", hexAll(device(id)->addressEntries)) << id;
    // Handle 0 returns to 16383 and the source with handle 4 to 16379. The empty used set shows
    // that 100 can be given out again.
    for (int id : {7, 8, 9}) EXPECT_EQ("16383", dp(id, "in")->getAddressStr()) << id;
    EXPECT_EQ("16379", source->getAddressStr());
    EXPECT_TRUE(driver->getSelectorRange().getUsed().empty());
}

// Two inputs on one device are told apart by their selectors, so the source sends to "a" under its
// own selector 100 and to "b" under 101, which it can only hold in an alias.
TEST_F(LonBindingEngine, ASecondTargetOnOneDeviceIsReachedThroughAnAlias)
{
    put(7, 3, 7, {{"a", nv(0, "in")}, {"b", nv(1, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "a"), ""}, {target(7, "b"), ""}}))}});
    DriverDp* source = dp(6, "out");
    source->updateBinding();

    // Both inputs are on device 7, so one address entry carries both connections.
    EXPECT_EQ("01 07 A3 0A 03", hexAll(device(6)->addressEntries));
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","addressType":"subnet_node","addressIndex":0,)"
              R"("serviceType":"acknowledged"}})",
              connection(*source, 7, "a"));
    // Only the connection through the alias records a selector and a source alias index; the one
    // for "a" uses the source's own selector and needs neither.
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","selector":101,"sourceAliasIndex":0,"addressType":"subnet_node",)"
              R"("addressIndex":0,"serviceType":"acknowledged"}})",
              connection(*source, 7, "b"));
    EXPECT_EQ("100", dp(7, "a")->getAddressStr());
    EXPECT_EQ("101", dp(7, "b")->getAddressStr());
    // Output bit and selector 101, turnaround off, acknowledged, address 0, handle 4 twice.
    ASSERT_EQ(1u, device(6)->aliasEntries.size());
    // The selector is stored high byte first with the output bit on top: 0x4000 + 101 is 0x4065,
    // giving 40 65. The handles are stored low byte first, so handle 4 is 04 00.
    const DriverDeviceBinding::AliasEntry expected = {0x40, 0x65, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00};
    EXPECT_EQ(expected, device(6)->aliasEntries[0]);

    // The alias and its selector go with the binding.
    DriverDp::ForwardMap previous;
    previous.assign(source->cfg()->getForward());
    source->cfgChangeable()->getForward().clear();
    source->resetBinding(&previous);
    // The alias, the address entry it used and both selectors must go together; an alias left
    // behind would keep referring to an entry that no longer exists.
    EXPECT_TRUE(device(6)->aliasEntries.empty());
    EXPECT_TRUE(device(6)->addressEntries.empty());
    EXPECT_TRUE(driver->getSelectorRange().getUsed().empty());
}

// Input and output of device 7 share selector 300, so the input keeps it. The source's 200 is
// added on the receiving side as an alias of the input, and device 7 then accepts both.
TEST_F(LonBindingEngine, ATargetOfABoundSelectorOfItsOwnGetsAnAliasOnItsDevice)
{
    put(7, 3, 7, {{"in", nv(0, "in", kPercent, R"("address":300)")}, {"out", nv(1, "out", kPercent, R"("address":300)")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, R"("address":200,)" + forward({{target(7, "in"), ""}}))}});
    DriverDp* source = dp(6, "out");
    source->updateBinding();
    EXPECT_EQ("200", source->getAddressStr()) << "a bound selector is kept";
    EXPECT_EQ("300", dp(7, "in")->getAddressStr());
    ASSERT_EQ(1u, device(7)->aliasEntries.size());
    EXPECT_EQ(200, DriverDeviceBinding::aliasSelector(device(7)->aliasEntries[0]));
    // The alias belongs to handle 0, the input. Its address index is 0xFFFF, meaning none, because
    // this alias only receives.
    EXPECT_EQ(0, DriverDeviceBinding::aliasHandle(device(7)->aliasEntries[0]));
    EXPECT_EQ(0xFFFF, DriverDeviceBinding::aliasAddressIndex(device(7)->aliasEntries[0]));
    // The alias sits on the target device, so the record names a destination alias index here and
    // not a source alias index.
    EXPECT_EQ(R"({"propagate":"driver","connection":{"type":"/~/type/connection/LON","destinationAliasIndex":0,"addressType":"subnet_node",)"
              R"("addressIndex":0,"serviceType":"acknowledged"}})",
              connection(*source, 7, "in"));
}

// A target that does not fit is skipped without an error: its record stays plain true, and the
// source ends with no address entry, no address index and its unbound selector.
TEST_F(LonBindingEngine, TargetsTheBindingCannotReachAreLeftUnbound)
{
    // Each row spoils one condition only. The first one has the right length of 2 and differs in
    // its standard type alone, so the length cannot be what rules it out.
    const struct {
        const char* what;
        std::string targetCfg;
        int subnet;
        std::string connection;
    } cases[] = {
        {"another standard type", nv(0, "in", kLux), 3, "true"},
        {"another length", R"({"type":"/~/type/dpCfg","direction":"in","handle":0,"length":4,"valueType":")" + kPercent + "\"}",
         3, "true"},
        {"an output", nv(0, "out"), 3, "true"},
        {"no value type", R"({"type":"/~/type/dpCfg","direction":"in","handle":0,"length":2})", 3, "true"},
        {"a device without subnet and node", nv(0, "in"), 0, "true"},
    };
    int id = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row takes two new numbers, 61 and 62 for the first, so no binding or selector of
        // an earlier row affects the next.
        const int targetId = ++id;
        // A row with subnet 0 also gets node 0, which leaves the device unaddressed. The others
        // use their number as the node.
        put(targetId, c.subnet, c.subnet ? targetId : 0, {{"in", c.targetCfg}});
        const int sourceId = ++id;
        put(sourceId, 1, sourceId, {{"out", nv(4, "out", kPercent, forward({{target(targetId, "in"), ""}}))}});
        DriverDp* source = dp(sourceId, "out");
        source->updateBinding();
        EXPECT_EQ(c.connection, connection(*source, targetId, "in"));
        EXPECT_TRUE(device(sourceId)->addressEntries.empty());
        EXPECT_EQ("16379", source->getAddressStr()) << "the unbound selector";
        // -1 stands for no address entry. It must not be mixed up with 0, which is the first entry
        // of the table.
        EXPECT_EQ(-1, source->getAddressIndex());
    }
    // Two user types of one length are compatible.
    put(40, 3, 40, {{"in", nv(0, "in", kUserB)}});
    put(41, 1, 41, {{"out", nv(4, "out", kUserA, forward({{target(40, "in"), ""}}))}});
    dp(41, "out")->updateBinding();
    // The first selector is still 100 because none of the failed rows took one from the driver's
    // range.
    EXPECT_EQ("100", dp(40, "in")->getAddressStr());
}

// The setup is that of the plain subnet/node binding. Only the service is switched off before
// updateBinding(), so the missing results can be put down to it.
TEST_F(LonBindingEngine, NothingIsBoundWithoutTheManagementService)
{
    put(7, 3, 7, {{"in", nv(0, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}}))}});
    driver->SetManagementService(false);
    dp(6, "out")->updateBinding();
    EXPECT_TRUE(device(6)->addressEntries.empty());
    EXPECT_EQ("16379", dp(6, "out")->getAddressStr());
    EXPECT_FALSE(notSynced(6));
}

TEST_F(LonBindingEngine, TheNeedsUpdateFlagIsRaisedOnlyForDevicesTheDriverWrites)
{
    put(6, 1, 6, {});
    DriverDevice* field = device(6);
    // The flag and the status have to move together in both directions, since the status is what
    // shows that the tables still differ from those in the device.
    field->setBindingNeedsUpdate(true);
    EXPECT_TRUE(notSynced(6));
    field->setBindingNeedsUpdate(false);
    EXPECT_FALSE(notSynced(6));
    EXPECT_FALSE(field->getBindingNeedsUpdate());

    DriverDevice* routerDevice =
        putDevice(8, lonAddress("0A 00 00 00 00 08"), "", lon_driver::DriverUtil::str_typeRouterLt);
    ASSERT_NE(nullptr, routerDevice);
    // The request is dropped rather than remembered: the getter stays false for a router, and
    // below also for an ordinary device while the service is off.
    routerDevice->setBindingNeedsUpdate(true);
    EXPECT_FALSE(routerDevice->getBindingNeedsUpdate()) << "a router";

    driver->SetManagementService(false);
    field->setBindingNeedsUpdate(true);
    EXPECT_FALSE(field->getBindingNeedsUpdate()) << "without the service";
}

// A binding cannot be shrunk in place, because going from two target devices to one changes the
// kind of address. The source is therefore taken apart completely and built again from the
// remaining list.
TEST_F(LonBindingEngine, RemovingATargetResetsTheSourceBeforeItBindsAgain)
{
    put(7, 3, 7, {{"in", nv(0, "in")}});
    put(8, 3, 8, {{"in", nv(0, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}, {target(8, "in"), ""}}))}});
    DriverDp* source = dp(6, "out");
    source->updateBinding();
    ASSERT_EQ("80 00 A3 9A 05", hexAll(device(6)->addressEntries));

    // The update lists only the target on 8: the group goes, a subnet/node entry comes.
    DriverDp::ForwardMap previous;
    // The copy keeps both targets while the live list loses one. resetOldBindings() compares the
    // two and resets the source only if an old target is missing from the new list.
    previous.assign(source->cfg()->getForward());
    auto& list = (*source->cfgChangeable()->getForward().find("/dat/value")->second)();
    list.erase(target(7, "in"));
    // The reset has to come before updateBinding(). It removes the group entry from device 7,
    // which the new list no longer mentions and which the next binding would not visit.
    source->resetOldBindings(&previous, &source->cfg()->getForward());
    EXPECT_EQ("16383", dp(7, "in")->getAddressStr()) << "no source is bound to it any more";
    EXPECT_TRUE(device(7)->addressEntries.empty());
    source->updateBinding();
    // The second byte is now node 8, the only target left, and the entry has the subnet/node type
    // again.
    EXPECT_EQ("01 08 A3 0A 03", hexAll(device(6)->addressEntries));
    EXPECT_EQ("100", dp(8, "in")->getAddressStr());
    EXPECT_TRUE(device(8)->addressEntries.empty());

    // Every old target still listed: nothing is reset.
    previous.assign(source->cfg()->getForward());
    // With equal lists the call must leave the binding alone, so an update that does not touch the
    // targets causes no rewriting.
    source->resetOldBindings(&previous, &source->cfg()->getForward());
    EXPECT_EQ("01 08 A3 0A 03", hexAll(device(6)->addressEntries));
}

// Two senders on different devices point at the same input, so a change of its address has to
// reach the tables of both.
TEST_F(LonBindingEngine, AReaddressedTargetMovesTheSendersEntries)
{
    put(7, 3, 7, {{"in", nv(0, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}}))}});
    put(5, 1, 5, {{"out", nv(2, "out", kPercent, forward({{target(7, "in"), ""}}))}});
    dp(6, "out")->updateBinding();
    dp(5, "out")->updateBinding();
    ASSERT_EQ("01 07 A3 0A 03", hexAll(device(6)->addressEntries));
    ASSERT_EQ("01 07 A3 0A 03", hexAll(device(5)->addressEntries));

    device(7)->setNodeId(9, 0);
    // The device already holds its new node 9 at this point, so the old subnet 3 and node 7 are
    // passed in to identify what the senders still have. Only the node byte changes, from 07 to
    // 09.
    device(7)->changeBindingDestinations(3, 7);
    EXPECT_EQ("01 09 A3 0A 03", hexAll(device(6)->addressEntries));
    EXPECT_EQ("01 09 A3 0A 03", hexAll(device(5)->addressEntries));
}

TEST_F(LonBindingEngine, TheQueriesFindWhoSendsToWhom)
{
    put(7, 3, 7, {{"a", nv(0, "in")}, {"b", nv(1, "in")}});
    put(8, 3, 8, {{"a", nv(0, "in")}});
    put(9, 0, 0, {{"a", nv(0, "in")}});
    // "one" reaches device 7 and the unaddressed device 9, "two" reaches devices 7 and 8, and
    // "idle" has no target. These differences decide each answer below.
    put(6, 1, 6,
        {{"one", nv(4, "out", kPercent, forward({{target(7, "a"), ""}, {target(9, "a"), ""}}))},
         {"two", nv(5, "out", kPercent, forward({{target(7, "b"), ""}, {target(8, "a"), ""}}))},
         {"idle", nv(6, "out")}});
    DriverDp* one = dp(6, "one");
    DriverDp* two = dp(6, "two");
    const int64_t b = device(7)->getRID();
    const int64_t c = device(8)->getRID();

    EXPECT_EQ((std::vector<DriverDp*>{one, two}), device(6)->sourcesBoundToDevice(b));
    EXPECT_EQ((std::vector<DriverDp*>{two}), device(6)->sourcesBoundToDevice(c));
    EXPECT_TRUE(device(6)->sourcesBoundToDevice(device(9)->getRID()).empty()) << "not addressed";
    // Lists the outputs that have targets, so "idle" is missing.
    EXPECT_EQ((std::vector<DriverDp*>{one, two}), device(6)->sourcesOfDevice(device(6)->getRID()));
    EXPECT_EQ((std::vector<DriverDp*>{two}), device(6)->sourcesBoundToDp(*dp(7, "b")));
    // Device 9 is in the forward list but has no address, so it does not count as a target device
    // and "one" needs no group.
    EXPECT_EQ(1u, one->getTargetDevices().size());
    EXPECT_EQ(2, two->countTargetDps());
    EXPECT_EQ((std::vector<DriverDp*>{dp(8, "a")}), two->getAddressedTargets(c));
    EXPECT_TRUE(device(7)->IsGroupMember(nullptr)) << "two reaches two devices";
    // With "two" left out only "one" remains, which reaches a single addressed device, so device 7
    // is in no group.
    EXPECT_FALSE(device(7)->IsGroupMember(two));
    // A sender counts as a member of the group it sends to, just like the receivers.
    EXPECT_TRUE(device(6)->IsGroupMember(nullptr));

    // The order decides the selectors: "one" binds first and gets 100, which the queries below
    // rely on.
    one->updateBinding();
    two->updateBinding();
    std::set<int64_t> users;
    // The second argument chooses the direction: 1 asks for inputs holding the selector and gives
    // device 7, while 2 asks for outputs and gives device 6.
    device(6)->devicesUsingSelector(100, 1, users);
    EXPECT_EQ((std::set<int64_t>{b}), users) << "the input holding it";
    users.clear();
    device(6)->devicesUsingSelector(100, 2, users);
    EXPECT_EQ((std::set<int64_t>{device(6)->getRID()}), users);
}

TEST_F(LonBindingEngine, ATargetThatLosesItsAddressIsUnboundFromItsSources)
{
    put(7, 3, 7, {{"in", nv(0, "in")}, {"in2", nv(1, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}, {target(7, "in2"), ""}}))}});
    DriverDp* source = dp(6, "out");
    source->updateBinding();
    // The second input on device 7 brings an alias, so the test also covers aliases being removed
    // and built again.
    ASSERT_EQ(1u, device(6)->aliasEntries.size());

    // Its entries go, then the source binds again: towards the same address it finds them anew.
    device(7)->resetBindingForDestinations();
    EXPECT_EQ("01 07 A3 0A 03", hexAll(device(6)->addressEntries));
    EXPECT_EQ(1u, device(6)->aliasEntries.size());
    EXPECT_EQ(0, source->getAddressIndex());

    // With an address of 0 the senders bind again from scratch: nothing reaches it.
    device(7)->setNodeId(0, 0);
    // Node and subnet are both set to 0, the state in which a device counts as not addressed.
    device(7)->setSubnet(0, 0);
    // As with a changed address, the old 3 and 7 are passed because the device itself now answers
    // 0 and 0.
    device(7)->changeBindingDestinations(3, 7);
    EXPECT_EQ(0u, device(6)->sourcesBoundToDevice(device(7)->getRID()).size());
    source->updateBinding();
    EXPECT_TRUE(device(6)->addressEntries.empty());
    EXPECT_TRUE(device(6)->aliasEntries.empty());
    // With no reachable target left the source gives up its bound selector and returns to 16383 -
    // 4.
    EXPECT_EQ("16379", source->getAddressStr());
}

// Deleting either end differs: an input is bound again as long as a source still lists it, while a
// deleted output also frees its target.
TEST_F(LonBindingEngine, ADeletedInputRebindsItsSources)
{
    put(7, 3, 7, {{"in", nv(0, "in")}});
    put(6, 1, 6, {{"out", nv(4, "out", kPercent, forward({{target(7, "in"), ""}}))}});
    DriverDp* source = dp(6, "out");
    source->updateBinding();
    ASSERT_EQ("100", dp(7, "in")->getAddressStr());
    // The input resets its selector; the source binds it again at once.
    dp(7, "in")->resetBinding(nullptr);
    EXPECT_EQ("100", dp(7, "in")->getAddressStr());
    EXPECT_EQ("01 07 A3 0A 03", hexAll(device(6)->addressEntries));

    // A deleted output takes its binding apart.
    source->onDelete();
    EXPECT_TRUE(device(6)->addressEntries.empty());
    // No source sends to the input any more, so it drops back from 100 to the unbound selector of
    // handle 0.
    EXPECT_EQ("16383", dp(7, "in")->getAddressStr());
    EXPECT_TRUE(driver->getSelectorRange().getUsed().empty());
}

TEST_F(LonBindingEngine, BindingAgainChangesNothing)
{
    // A group, a subnet/node binding with an alias, a turnaround and a shared input.
    put(7, 3, 7, {{"a", nv(0, "in")}, {"b", nv(1, "in")}});
    // Input "a" of device 7 is reached by the group output "g" and by "s", so two bindings compete
    // for its selector. Output "t" sends to an input of its own device. Order effects between
    // passes would show up in such a mix.
    put(8, 3, 8, {{"a", nv(0, "in")}});
    put(9, 3, 9, {{"a", nv(0, "in")}});
    put(6, 1, 6,
        {{"g", nv(4, "out", kPercent, forward({{target(7, "a"), ""}, {target(8, "a"), ""}, {target(9, "a"), ""}}))},
         {"s", nv(5, "out", kPercent, forward({{target(7, "a"), ""}, {target(7, "b"), ""}}))},
         {"t", nv(6, "out", kPercent, forward({{target(6, "i"), ""}}))},
         {"i", nv(1, "in")}});
    // The text holds the address entries, the aliases, the selector of each point and the used
    // selectors of the driver, so one comparison covers all four and a failure shows which device
    // changed.
    auto snapshot = [this] {
        std::string text;
        for (int id : {6, 7, 8, 9}) {
            text += std::to_string(id) + ": " + hexAll(device(id)->addressEntries) + " |";
            // An alias entry is printed with all ten bytes, since the handles start at byte 6 and
            // the usual five would hide them.
            for (const auto& alias : device(id)->aliasEntries) text += " " + hex(DriverDeviceBinding::AddressEntry(alias), 10);
            for (const auto& block : device(id)->getFbs())
                for (const auto& point : block.second->getDps()) text += " " + point.first + "=" + point.second->getAddressStr();
            text += "\n";
        }
        // A selector that was taken but not given back changes no point and no table; it is
        // visible only in this list.
        for (int32_t selector : driver->getSelectorRange().getUsed()) text += std::to_string(selector) + " ";
        return text;
    };
    driver->reCalculateAllBindings();
    const std::string once = snapshot();
    // Makes sure that the first pass really bound something; otherwise two empty snapshots would
    // compare equal.
    EXPECT_NE(std::string::npos, once.find("80 00 A3 9A 05")) << once;
    // Two more passes make growth visible, such as an entry, alias or selector added by each one.
    driver->reCalculateAllBindings();
    driver->reCalculateAllBindings();
    EXPECT_EQ(once, snapshot());
}

// ---------------------------------------------------------------- the tables alone

TEST_F(LonBindingEngine, EqualAddressEntriesAreReused)
{
    DriverDevice* d = put(6, 1, 6, {});
    DriverDevice* t = put(7, 3, 7, {});
    DriverDevice* bare = put(8, 0, 0, {});
    // The result is the index of the entry, new or already present. The second call with equal
    // values returns the first index again and does not lengthen the table.
    EXPECT_EQ(0, d->AddAddressTableEntry(5, 0, 0));
    EXPECT_EQ(0, d->AddAddressTableEntry(5, 0, 0));
    EXPECT_EQ(1, d->AddAddressTableEntry(6, 0, 0));
    EXPECT_EQ(2, d->AddAddressTableEntry(t, 0, 0));
    EXPECT_EQ(2, d->AddAddressTableEntry(t, 0, 0));
    // Entries are equal only if their proxies match too, so the same device with proxies 1 and 2
    // gets an entry of its own.
    EXPECT_EQ(3, d->AddAddressTableEntry(t, 1, 2)) << "other proxies";
    EXPECT_EQ(-1, d->AddAddressTableEntry(bare, 0, 0)) << "not addressed";
    // The cast selects the overload for a device; without one nothing is added and the result is
    // -1.
    EXPECT_EQ(-1, d->AddAddressTableEntry(static_cast<const DriverDevice*>(nullptr), 0, 0));
    EXPECT_EQ(4, d->AddAddressTableEntry());
    EXPECT_EQ(4, d->AddAddressTableEntry());
    EXPECT_EQ(5, d->AddAddressTableEntry(0, 0));
    EXPECT_EQ(5, d->AddAddressTableEntry(0, 0));
    // The group number takes up a single byte of the entry, into which 300 does not fit.
    EXPECT_EQ(-1, d->AddAddressTableEntry(300, 0, 0)) << "no such group number";
    EXPECT_EQ("80 00 A3 9A 05, 80 00 A3 9A 06, 01 07 A3 0A 03, 01 07 A3 0A 03, 00 01 A3 0A 00, 03 00 A3 0A 00",
              hexAll(d->addressEntries));
    // Both proxy numbers share byte 8, one in each half: 1 and 2 give 0x12. This byte is the only
    // visible difference between entries 2 and 3.
    EXPECT_EQ(0x12, d->addressEntries[3][8]);
    // Two entries lead to this device, and the search returns the first of them.
    EXPECT_EQ(2, d->GetAddressTableEntry(t, nullptr));
    EXPECT_EQ(-1, d->GetAddressTableEntry(bare, nullptr));
}

TEST_F(LonBindingEngine, DeletingAnAddressEntryRenumbersWhatFollows)
{
    put(6, 1, 6, {{"a", nv(1, "out")}, {"b", nv(2, "out")}, {"c", nv(3, "out")}});
    DriverDevice* d = device(6);
    // Groups 5, 6 and 7 land at indexes 0, 1 and 2. Below, "a" refers to 0, an alias of "b" to 1,
    // and both "c" and its alias to 2.
    for (int group : {5, 6, 7}) d->AddAddressTableEntry(group, 0, 0);
    dp(6, "a")->setAddressIndex(0);
    dp(6, "c")->setAddressIndex(2);
    d->AddAliasTableEntry(dp(6, "b"), 120, 1, 1, false);
    d->AddAliasTableEntry(dp(6, "c"), 121, 2, 1, false);

    EXPECT_FALSE(d->DeleteAddressTableEntry(0, false)) << "a data point uses it";
    EXPECT_FALSE(d->DeleteAddressTableEntry(1, false)) << "an alias uses it";
    // An index behind the table is refused, and so are -1 and 0xFFFF even when forced, as both
    // stand for no entry.
    EXPECT_FALSE(d->DeleteAddressTableEntry(3, false));
    EXPECT_FALSE(d->DeleteAddressTableEntry(-1, true));
    EXPECT_FALSE(d->DeleteAddressTableEntry(0xFFFF, true));

    // This call only corrects the references and leaves the entry itself in place, so the caller
    // has to erase it right afterwards. Until then the corrected indexes do not match the table.
    d->AdjustAddressTableReference(1);
    d->addressEntries.erase(d->addressEntries.begin() + 1);
    EXPECT_EQ(0, dp(6, "a")->getAddressIndex());
    // Index 2 becomes 1 for "c" and for its alias, because both pointed behind the removed entry.
    // Index 0 in front of it stays.
    EXPECT_EQ(1, dp(6, "c")->getAddressIndex());
    ASSERT_EQ(1u, d->aliasEntries.size()) << "the alias of 1 is erased";
    EXPECT_EQ(121, DriverDeviceBinding::aliasSelector(d->aliasEntries[0]));
    EXPECT_EQ(1, DriverDeviceBinding::aliasAddressIndex(d->aliasEntries[0]));

    // Forced past the data point, and the alias that used it goes with its entry.
    EXPECT_TRUE(d->DeleteAddressTableEntry(0, true));
    // The point that used the removed entry is left with none, and those behind it move down once
    // more, from 1 to 0. Only group 7 remains.
    EXPECT_EQ(-1, dp(6, "a")->getAddressIndex());
    EXPECT_EQ(0, dp(6, "c")->getAddressIndex());
    EXPECT_EQ(0, DriverDeviceBinding::aliasAddressIndex(d->aliasEntries[0]));
    EXPECT_EQ("80 00 A3 9A 07", hexAll(d->addressEntries));
    // Takes away the last data point using entry 0, so that the alias is its only user and
    // removing the alias removes the entry as well.
    dp(6, "c")->setAddressIndex(-1);
    d->DeleteAliasTableEntry(121, 3);
    EXPECT_TRUE(d->aliasEntries.empty());
    EXPECT_TRUE(d->addressEntries.empty()) << "the entry the alias left unused";
}

TEST_F(LonBindingEngine, AliasesAreReusedAndRewritten)
{
    put(6, 1, 6, {{"a", nv(1, "out")}, {"i", nv(2, "in")}});
    DriverDevice* d = device(6);
    // Without a data point nothing is added although the result is 0, so 0 alone does not prove
    // that an alias exists.
    EXPECT_EQ(0, d->AddAliasTableEntry(nullptr, 1, 0, 0, false));
    EXPECT_TRUE(d->aliasEntries.empty());
    // An alias is recognized by its data point, selector and address index. Service type and
    // turnaround are not part of that match, so a call that differs only in them overwrites the
    // existing entry.
    EXPECT_EQ(0, d->AddAliasTableEntry(dp(6, "a"), 300, 0, 1, false));
    EXPECT_EQ(0, d->AddAliasTableEntry(dp(6, "a"), 300, 0, 1, false));
    EXPECT_EQ(0, d->AddAliasTableEntry(dp(6, "a"), 300, 0, 2, true)) << "service and turnaround rewritten";
    EXPECT_EQ(1u, d->aliasEntries.size());
    // Turnaround is 0x80 in byte 2, and service type 2 appears as 0x40 in byte 3.
    EXPECT_EQ(0x80, d->aliasEntries[0][2]);
    EXPECT_EQ(0x40, d->aliasEntries[0][3]);
    EXPECT_EQ(1, d->AddAliasTableEntry(dp(6, "a"), 300, 1, 1, false)) << "another address";
    EXPECT_EQ(2, d->AddAliasTableEntry(dp(6, "i"), 300, -1, 1, false));
    // Selector 300 is 0x012C, so the first byte is 01; an output would show 41.
    EXPECT_EQ(0x01, d->aliasEntries[2][0]) << "an input has no output bit";
    EXPECT_EQ(0xFFFF, DriverDeviceBinding::aliasAddressIndex(d->aliasEntries[2]));
    EXPECT_TRUE(d->FindAliasTableEntry(300));
    EXPECT_FALSE(d->FindAliasTableEntry(301));
    // The number is an address index, not a position in the alias table. The first call removes
    // the alias sent through address 1. The second finds none, although the input's alias now
    // stands at position 1.
    EXPECT_TRUE(d->DeleteAliasTableEntry(1));
    EXPECT_FALSE(d->DeleteAliasTableEntry(1));
    // Given a data point, the call removes the aliases of that point only, and the one of the
    // input stays.
    d->DeleteAliasTableEntry(*dp(6, "a"));
    EXPECT_EQ(1u, d->aliasEntries.size());
}

TEST_F(LonBindingEngine, ProxyReferencesFollowTheProxyEntries)
{
    DriverDevice* d = put(6, 1, 6, {});
    // Proxy numbers in an address entry start at 1, with 0 for none. Three proxy entries at
    // positions 0 to 2 are therefore numbered 1 to 3.
    d->proxyEntries.resize(3);
    d->AddAddressTableEntry(5, 1, 3);
    d->AddAddressTableEntry(6, 2, 0);
    EXPECT_FALSE(d->DeleteProxyRouteTableEntry(0, false)) << "referenced";
    // Position 3 lies behind the table and is refused even when forced.
    EXPECT_FALSE(d->DeleteProxyRouteTableEntry(3, true));
    EXPECT_TRUE(d->DeleteProxyRouteTableEntry(1, true));
    // Removing position 1 takes out proxy number 2, so 3 becomes 2 and 0x13 turns into 0x12. The
    // second entry had only number 2, and its 0x20 becomes 0x00.
    EXPECT_EQ(0x12, d->addressEntries[0][8]);
    EXPECT_EQ(0x00, d->addressEntries[1][8]);
    // The entry goes with the proxies only it used.
    EXPECT_TRUE(d->DeleteAddressTableEntry(0, false));
    EXPECT_TRUE(d->proxyEntries.empty());
}

TEST_F(LonBindingEngine, TheStacksRecordsComeFromTheDataPointsAndAliases)
{
    put(6, 1, 6,
        {{"out", nv(4, "out", kPercent, R"("address":100)")},
         {"in", nv(1, "in", kPercent, R"("address":100)")},
         {"cp", R"({"type":"/~/type/cpCfg","direction":"in","handle":-1,"address":{"fileIndex":1,"fileOffset":0}})"}});
    DriverDevice* d = device(6);
    // Address index and service type are set by hand, without a binding, so the records can be
    // checked against known values. Index 0 is filled by the turnaround entry added next.
    dp(6, "out")->setAddressIndex(0);
    dp(6, "out")->setServiceType(1);
    d->AddAddressTableEntry();
    d->AddAliasTableEntry(dp(6, "out"), 101, 0, 2, true);
    d->buildTables();

    const auto& entries = d->nvConfigTable.getEntries();
    ASSERT_EQ(2u + 5u, entries.size()) << "two variables, one alias, four unused aliases; no file CP";
    // Variables are found by their handle. The file CP has handle -1 and therefore gets no record.
    const auto* out = d->nvConfigTable.getEntry(4);
    ASSERT_NE(nullptr, out);
    EXPECT_TRUE(out->getOutput());
    EXPECT_EQ(100, out->getSelector());
    EXPECT_EQ(0, out->getAddressTableIndex());
    EXPECT_EQ(1, out->getServiceType());
    // The turnaround flag is worked out while the tables are built, by comparing selectors: "in"
    // on the same device also holds 100.
    EXPECT_TRUE(out->getTurnaround()) << "an input of its own device has the selector";
    const auto* in = d->nvConfigTable.getEntry(1);
    ASSERT_NE(nullptr, in);
    EXPECT_FALSE(in->getOutput());
    // An address index of -1 in the data point becomes 0xFFFF in the record.
    EXPECT_EQ(0xFFFF, in->getAddressTableIndex());
    // The first alias follows the ten variables at index 10. Its primary is handle 4, the output
    // it stands for.
    const auto* alias = d->nvConfigTable.getEntry(10);
    ASSERT_NE(nullptr, alias);
    EXPECT_TRUE(alias->isAlias());
    EXPECT_EQ(4, alias->getPrimary());
    EXPECT_EQ(101, alias->getSelector());
    EXPECT_EQ(2, alias->getServiceType());
    EXPECT_TRUE(alias->getTurnaround());
    // The alias places are filled up to index 14 with unused records, and 15 is already outside
    // the table.
    const auto* unused = d->nvConfigTable.getEntry(14);
    ASSERT_NE(nullptr, unused);
    EXPECT_FALSE(unused->inUse());
    EXPECT_EQ(nullptr, d->nvConfigTable.getEntry(15));
    const auto* turnaround = d->addressTable.getEntry(0);
    ASSERT_NE(nullptr, turnaround);
    EXPECT_EQ(lonstack::LT_ADDRESS_TURNAROUND, turnaround->getAddressType());

    // The selectors come back from a table read from the device.
    lonstack::LtNetworkVariableConfiguration read(1, lonstack::LtNetworkVariableConfiguration::NV_KIND, 0);
    read.setSelector(222);
    // A fresh table with a single record for handle 1 takes the place of the built one, so
    // whatever updateDpSelectors() changes must come from that record or from a missing one.
    d->nvConfigTable = lon_driver::NvConfigTable();
    d->nvConfigTable.setCounts(10, 5);
    d->nvConfigTable.addEntry(1, read);
    d->updateDpSelectors();
    EXPECT_EQ("222", dp(6, "in")->getAddressStr());
    // A point without a record must not keep its old 100, because the device no longer knows it;
    // it returns to 16383 - 4. The file CP has no selector and keeps its place in the file.
    EXPECT_EQ("16379", dp(6, "out")->getAddressStr()) << "no entry: unbound";
    EXPECT_EQ(R"({"fileIndex":1,"fileOffset":0})", dp(6, "cp")->getAddressStr());
}

} // namespace
} // namespace testing
} // namespace kest
