// The REST face below a device: function blocks and data points made from the host's
// documents, their lists, the errors of fragment requests in both interface modes, and
// the differences a device sends at its commit.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/Device.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/RestError.h"
#include "kest/schema/fragment/dp/Dat.h"

using namespace kest;
using namespace kest::testing;
using driver::Driver;
using driver::RestError;

namespace {

// Tests that do not depend on the interface mode. Those that do use a parameterised fixture
// further down.
class DeviceRestTest : public FieldFixture {};

TEST_F(DeviceRestTest, AWholeDevicePutMakesItsFunctionBlocksAndDataPoints)
{
    driver::Device* device = putDevice(5);
    ASSERT_NE(nullptr, device);
    ASSERT_EQ(1u, device->getFbs().size());
    driver::Fb* fb = device->getFbByName("f");
    ASSERT_NE(nullptr, fb);
    // Links are checked in both directions: the block knows its device and the data point its
    // block, the same objects that the lookups by name return.
    EXPECT_EQ(device, fb->getDevice());
    EXPECT_EQ(2u, fb->getDps().size());
    EXPECT_EQ(fb, dp(5, "f", "a")->getFb());
    EXPECT_TRUE(dp(5, "f", "p")->isCp());
    EXPECT_EQ("/~/5/fb/f/dp/a", dp(5, "f", "a")->getUri().toString());
    EXPECT_TRUE(driver::checkConstraints(device));
    // Nothing of it goes back: the host has it.
    driver->commit();
    EXPECT_TRUE(sent().empty());

    // A new whole document: blocks it no longer names go, the others follow it.
    host("PUT", "/~/5",
         docText(kDeviceType, 5, R"("link":{"channel":"/~/20"})",
                 R"("fb":{"g":{"meta":{"type":"/~/type/fb/test"},"dp":{"b":{"cfg":{"type":"/~/type/dpCfg"}}}}})"));
    // The pointer from the first PUT is still used here: a second whole document updates the
    // existing device object and changes only what hangs below it.
    EXPECT_EQ(nullptr, device->getFbByName("f"));
    ASSERT_NE(nullptr, dp(5, "g", "b"));
    EXPECT_TRUE(driver::checkConstraints(device));
    EXPECT_TRUE(sent().empty());
}

TEST_F(DeviceRestTest, ListsAnswerArraysOfNames)
{
    putDevice(5);
    putDevice(6, "{}");
    struct Case {
        const char* url;
        const char* answer;
    };
    // A list is answered by a PUT to the URL that was asked for. A block that does not exist gives
    // an empty array and no error, and "p" is in both lists because a cp is also a dp.
    const Case cases[] = {
        {"/~/5/fb/", "PUT /~/5/fb/ [\"f\"]"},
        {"/~/5/fb/f/dp/", "PUT /~/5/fb/f/dp/ [\"a\",\"p\"]"},
        {"/~/5/fb/f/cp/", "PUT /~/5/fb/f/cp/ [\"p\"]"},
        {"/~/5/fb/none/dp/", "PUT /~/5/fb/none/dp/ []"},
        {"/~/6/fb/", "PUT /~/6/fb/ []"},
    };
    for (const Case& c : cases) {
        host("GET", c.url);
        // Each call hands over only the lines since the one before, so every round can expect
        // exactly one.
        std::vector<std::string> lines = sent();
        ASSERT_EQ(1u, lines.size()) << c.url;
        EXPECT_EQ(c.answer, lines[0]);
    }
}

struct Failure {
    const char* method;
    const char* url;
    const char* body;
    const char* error; // "" when the request raises nothing
    int status;        // the answer in interface mode 1; 0 for none
};

// Runs each of its tests once per interface mode, because the modes differ in whether a failed
// request is answered.
class DeviceRestFailures : public FieldFixture, public ::testing::WithParamInterface<Driver::DriverInterfaceMode> {};

TEST_P(DeviceRestFailures, FragmentsOfNothingAreRefusedWithTheirTexts)
{
    const bool corvexMode = GetParam() == Driver::DIM_Corvex;
    if (corvexMode) corvex();
    driver::Device* device = putDevice(5);
    // The configuration as text, compared after each request. Since no row may change the device,
    // the rows do not depend on their order.
    const std::string before = device->getCfg()->stringify(0);
    // Error and status are separate results. The wrong type raises an error and is answered with
    // 400; the last four rows raise nothing and are answered with 404; the others raise an error
    // without an answer. In standard mode no row is answered.
    const Failure failures[] = {
        {"PUT", "/~/5/meta", R"({"id":5,"type":"/~/type/network/x"})", RestError::differentType, 400},
        {"PUT", "/~/5/nothing", "1", RestError::unexpectedUri, 0},
        {"DELETE", "/~/5/nothing", "", RestError::unexpectedUri, 0},
        {"PUT", "/~/5/fb", "\"all\"", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb", R"({"f":5})", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/f/dp", R"({"a":[]})", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/f/dp/a", "true", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/f", "5", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/new/dp/x", R"({"cfg":{}})", RestError::cannotProcessFragment, 0},
        {"PUT", "/~/5/fb/f/dp/none/dat", R"({"value":1})", RestError::cannotProcessFragment, 0},
        {"PUT", "/~/5/fb/f/dp/none", "5", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/f/dp", "5", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/f/dp/a/dat", "5", RestError::cannotConvert, 0},
        {"PUT", "/~/5/fb/f/nothing/x", "1", RestError::cannotProcessFragment, 0},
        {"GET", "/~/5/fb/none", "", "", 404},
        {"GET", "/~/5/fb/f/dp/none", "", "", 404},
        {"DELETE", "/~/5/fb/none", "", "", 404},
        {"DELETE", "/~/5/fb/f/dp/none", "", "", 404},
    };
    // In interface mode 1 a DELETE of the whole meta deletes the device.
    if (!corvexMode) {
        // Kept out of the table because the device would be gone in the other mode, and the rows
        // that follow need it.
        EXPECT_EQ(RestError::cannotProcessFragment, hostError("DELETE", "/~/5/meta"));
    }
    for (const Failure& f : failures) {
        // Gives the text of the error raised, or an empty string, so rows that raise nothing go
        // through the same comparison.
        EXPECT_EQ(f.error, hostError(f.method, f.url, f.body)) << f.method << " " << f.url;
        std::vector<std::string> lines = sent();
        if (corvexMode && f.status) {
            ASSERT_EQ(1u, lines.size()) << f.url;
            // The answer repeats the request's URL with null as its body. For GET /~/5/fb/none it
            // is "PUT /~/5/fb/none null".
            const std::string expected = "PUT " + std::string(f.url) + " null";
            EXPECT_EQ(expected, lines[0]);
        } else {
            EXPECT_TRUE(lines.empty()) << f.url << ": " << (lines.empty() ? "" : lines[0]);
        }
        EXPECT_EQ(before, device->getCfg()->stringify(0)) << f.url << " changed the device";
        // The objects are counted as well as the text compared: a refused PUT below the unknown
        // block "new" must not leave an empty block behind, nor one below "none" a data point.
        EXPECT_EQ(1u, device->getFbs().size());
        EXPECT_EQ(2u, device->getFbByName("f")->getDps().size()) << f.url;
    }
}

TEST_P(DeviceRestFailures, TheAnswerCarriesTheStatus)
{
    if (GetParam() == Driver::DIM_Corvex) corvex();
    putDevice(5);
    host("GET", "/~/5/fb/none");
    // Takes the messages themselves, because the status is not part of the text lines that the
    // other tests compare.
    std::vector<std::unique_ptr<base::Message>> messages = router.take();
    if (GetParam() == Driver::DIM_Standard) {
        // In standard mode a GET of something unknown stays without any answer, so there is no
        // status to look at.
        EXPECT_TRUE(messages.empty());
        return;
    }
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(404, static_cast<rest::RestRequest*>(messages[0].get())->getHttpStatus());
}

INSTANTIATE_TEST_SUITE_P(BothModes, DeviceRestFailures,
                         ::testing::Values(Driver::DIM_Standard, Driver::DIM_Corvex));

TEST_F(DeviceRestTest, HostChangesBelowADeviceReachTheObjectsWithoutEcho)
{
    driver::Device* device = putDevice(5);
    // A meta of a block that is not there makes the block with that meta.
    host("PUT", "/~/5/fb/g/meta", R"({"type":"/~/type/fb/test","label":"G"})");
    // Found by name after the PUT, since the block did not exist before it. It starts without data
    // points because only its meta was given.
    driver::Fb* g = device->getFbByName("g");
    ASSERT_NE(nullptr, g);
    EXPECT_EQ("G", *g->getCfg()->getMeta().getLabel());
    EXPECT_TRUE(g->getDps().empty());
    // A whole block replaces the old one; its data points follow the new fragment.
    host("PUT", "/~/5/fb/f",
         R"({"meta":{"type":"/~/type/fb/test"},"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","label":"A2"}},)"
         R"("c":{"cfg":{"type":"/~/type/dpCfg"}}}})");
    // Looked up after the PUT of the whole block and kept for the steps below. Those change parts
    // of the block, so the pointer stays usable.
    driver::Fb* f = device->getFbByName("f");
    EXPECT_EQ(nullptr, f->getDpByName("p"));
    ASSERT_NE(nullptr, dp(5, "f", "c"));
    EXPECT_EQ("A2", *dp(5, "f", "a")->cfg()->getLabel());
    // Below the block's meta, a data point, its value.
    host("PUT", "/~/5/fb/f/meta/label", "\"F2\"");
    EXPECT_EQ("F2", *f->getCfg()->getMeta().getLabel());
    host("PUT", "/~/5/fb/f/dp/c/dat/value", "9");
    // The value is current as soon as the host has written it; the test does not wait for the bus
    // to confirm.
    EXPECT_EQ(9, dp(5, "f", "c")->getCurrentValue().asInt32());
    host("DELETE", "/~/5/fb/f/dp/c");
    EXPECT_EQ(nullptr, dp(5, "f", "c"));
    host("DELETE", "/~/5/fb/g");
    EXPECT_EQ(nullptr, device->getFbByName("g"));
    EXPECT_TRUE(driver::checkConstraints(device));
    // The host has all of it: nothing but the bus write of the value.
    EXPECT_TRUE(sent().empty());
    // The one call is the write of 9 to "c", recorded before that data point was deleted.
    EXPECT_EQ(1u, bus->take().size());
    // Changes from the host also update what the driver believes the host has. Otherwise this
    // commit would find them as differences and send them back.
    driver->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(DeviceRestTest, APutOfAllBlocksKeepsTheNamedAndDropsTheOthers)
{
    driver::Device* device = putDevice(5);
    // Kept to compare identity: the PUT must update this very object, so that pointers to a data
    // point named again stay valid.
    driver::Dp* a = dp(5, "f", "a");
    host("PUT", "/~/5/fb",
         R"({"f":{"meta":{"type":"/~/type/fb/test"},"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","label":"new"}}}},)"
         R"("g":{"meta":{"type":"/~/type/fb/test"}}})");
    EXPECT_EQ(a, dp(5, "f", "a")) << "the data point stays, with its new configuration";
    EXPECT_EQ("new", *a->cfg()->getLabel());
    EXPECT_EQ(nullptr, dp(5, "f", "p"));
    EXPECT_NE(nullptr, device->getFbByName("g"));
    EXPECT_TRUE(driver::checkConstraints(device));
    EXPECT_TRUE(sent().empty());

    // An empty object names no block, so it removes them all, without a DELETE for each.
    host("PUT", "/~/5/fb", "{}");
    EXPECT_TRUE(device->getFbs().empty());
    EXPECT_TRUE(driver::checkConstraints(device));
    EXPECT_TRUE(sent().empty());

    putDevice(6);
    host("DELETE", "/~/6/fb");
    EXPECT_TRUE(driver->getDevice(6)->getFbs().empty());
    // A DELETE of the map removes it from the configuration too, so hasFb() turns false and not
    // just the list of blocks empty.
    EXPECT_FALSE(driver->getDevice(6)->getCfg()->hasFb());
    EXPECT_TRUE(sent().empty()) << "the host removed them itself";
}

// The device takes a DELETE of a block's whole meta for one of the block: a block cannot
// be without its meta. (The block's own handler, asked directly, refuses it.)
TEST_F(DeviceRestTest, DeletingTheMetaOfABlockRemovesTheBlock)
{
    driver::Device* device = putDevice(5);
    host("DELETE", "/~/5/fb/f/meta");
    EXPECT_TRUE(device->getFbs().empty());
    // The block has to leave three places together: the device's objects, its configuration and
    // the record of what the host was sent. One left behind would break the constraints or show up
    // as a difference at the next commit.
    EXPECT_TRUE(device->getCfg()->getFb().find("f") == device->getCfg()->getFb().end());
    EXPECT_EQ("", originValue(5, "f", "a")) << "gone from what the host was sent too";
    driver->commit();
    EXPECT_TRUE(sent().empty()) << "the host removed it itself";
}

// A change made by the driver or a plug-in, and what the next commit sends.
struct Change {
    const char* name;
    std::function<void(driver::Device&)> apply;
    std::vector<std::string> sent; // prefixes of the lines, in order
};

TEST_F(DeviceRestTest, ACommitSendsOnlyTheDifferences)
{
    // The expected lines show how far a commit narrows a change. One changed part of a data point
    // is sent alone, and a new block or data point goes out whole under its own URI. The URIs are
    // written for device 5 and adapted to each row's device below.
    const Change changes[] = {
        {"value", [](driver::Device& d) { d.getFbByName("f")->getDpByName("a")->datChangeable()->setValue(json::Value(2)); },
         {"PUT /~/5/fb/f/dp/a/dat {"}},
        {"configuration",
         [](driver::Device& d) { d.getFbByName("f")->getDpByName("a")->cfgChangeable()->setLabel("L"); },
         {"PUT /~/5/fb/f/dp/a/cfg {"}},
        {"value and configuration",
         [](driver::Device& d) {
             // With both parts changed the data point goes out once as a whole, not as one line
             // for each part.
             driver::Dp* a = d.getFbByName("f")->getDpByName("a");
             a->cfgChangeable()->setLabel("L");
             a->datChangeable()->setValue(json::Value(2));
         },
         {"PUT /~/5/fb/f/dp/a {\"dat\""}},
        {"block meta", [](driver::Device& d) { d.getFbByName("f")->getCfgChangeable()->getMeta().setLabel("X"); },
         {"PUT /~/5/fb/f/meta {"}},
        {"new block", [](driver::Device& d) { EXPECT_NE(nullptr, d.addFb("g", nullptr)); }, {"PUT /~/5/fb/g {"}},
        // The only block: the map left empty goes out whole.
        {"block gone", [](driver::Device& d) { EXPECT_TRUE(d.deleteFb("f")); }, {"PUT /~/5/fb {}"}},
        {"one block of two gone",
         [](driver::Device& d) {
             // The commit in the middle makes "g" known to the host first, which is the first
             // expected line. With a block remaining, the loss of "f" is then sent as a DELETE of
             // that block, not as a new map.
             ASSERT_NE(nullptr, d.addFb("g", nullptr));
             d.commit();
             EXPECT_TRUE(d.deleteFb("f"));
         },
         {"PUT /~/5/fb/g {", "DELETE /~/5/fb/f"}},
        {"all blocks gone", [](driver::Device& d) { d.deleteFbs(); }, {"DELETE /~/5/fb"}},
        {"new data point", [](driver::Device& d) { EXPECT_NE(nullptr, d.getFbByName("f")->addDp("b", nullptr)); },
         {"PUT /~/5/fb/f/dp/b {"}},
        {"data point gone", [](driver::Device& d) { EXPECT_TRUE(d.getFbByName("f")->deleteDp("p")); },
         {"DELETE /~/5/fb/f/dp/p"}},
        {"nothing", [](driver::Device& d) { d.setCfgChanged(true); }, {}},
    };
    int id = 100;
    for (const Change& c : changes) {
        // Each row gets a fresh device, starting at 101, so its differences are those of one
        // change only.
        driver::Device* device = putDevice(++id);
        c.apply(*device);
        driver->commit();
        std::vector<std::string> lines = sent();
        // Must end the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(c.sent.size(), lines.size()) << c.name << ": " << (lines.empty() ? "" : lines[0]);
        const std::string prefix = "/~/" + std::to_string(id) + "/";
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string expected = c.sent[i];
            // Turns "PUT /~/5/fb {}" into "PUT /~/101/fb {}" for the first id. Each expected text
            // must contain "/~/5/": without it find() gives npos and replace() throws.
            expected.replace(expected.find("/~/5/"), 5, prefix);
            // Only the start of the line is compared, so the rest of a body may differ.
            EXPECT_EQ(0u, lines[i].find(expected)) << c.name << ": " << lines[i];
        }
        // Sent once: the origin has it now.
        device->setCfgChanged(true);
        // The device was marked as changed again just before, so this commit really compares it.
        // Silence then means there is no difference, not that the device was passed over.
        driver->commit();
        EXPECT_TRUE(sent().empty()) << c.name;
        EXPECT_TRUE(driver::checkConstraints(device)) << c.name;
    }
}

TEST_F(DeviceRestTest, ABlockAddedToADeviceWithoutBlocksGoesOutAsTheWholeMap)
{
    driver::Device* device = putDevice(5, "{}");
    device->getCfgChangeable()->clearFb();
    // Makes the configuration without the map the state that the next commit compares with.
    // Otherwise the removal just above would count as a change too.
    device->getImplBase()->populateCfgOld();
    ASSERT_NE(nullptr, device->addFb("g", nullptr));
    driver->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    // The host has no map that the block could be added to, so the line addresses fb itself. On a
    // device with blocks the same call sends "/fb/g" alone.
    EXPECT_EQ(0u, lines[0].find("PUT /~/5/fb {\"g\":")) << lines[0];
}

TEST_F(DeviceRestTest, ConstraintsNameWhatDisagrees)
{
    driver::Device* device = putDevice(5);
    EXPECT_TRUE(driver::checkConstraints(device));
    // No device is a failed check, not a crash.
    EXPECT_FALSE(driver::checkConstraints(nullptr));
    // A fragment in the configuration that no block uses.
    device->getCfgChangeable()->getFb()["orphan"] = new schema::fragment::DeviceFb();
    // Created just before the failing check, so the text searched below comes from that check.
    LogCapture log;
    EXPECT_FALSE(driver::checkConstraints(device));
    // The 1 is the device's only block object, "f"; the 2 are the entries in its configuration,
    // "f" and "orphan". The number in brackets is the device's id.
    EXPECT_NE(std::string::npos, log.text().find("[CONSTRAINT FAILED] [5] dev fb count mismatch (1 != 2)"));
}

} // namespace
