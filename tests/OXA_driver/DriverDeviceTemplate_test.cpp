// What a LON device keeps of the object it replaces (Neuron ID, handle, router link,
// statuses), what it does while the host looks for its template and when none is found, and
// which devices count as existing for the scanner.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonDriverTestSupport.h"
#include "OXA_driver/LonScanTestSupport.h"

#include "OXA_driver/LonScanner.h"
#include "fileimport/Util.h"
#include "kest/LogCapture.h"
#include "kest/schema/Device.h"
#include "kest/util/SchemaUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;

// Tests reach a LON device by two routes: some put it through the driver as a host would, others
// change the meta of a live device and call the hook under test directly, such as
// inheritProperties with a hand-built older object. Putting the same id again acts as a host
// update, and the update tests read its effect through the pointer the first put returned. Case
// tables either overwrite the fields they depend on before each round or move on to a fresh id, so
// an earlier round cannot supply the expected result.
bool hasStatusKey(const driver::Document& document, const std::string& name)
{
    const schema::Object::Meta* meta = document.getMeta();
    // Asks for the key alone, so a status stored as false still counts as present.
    return meta && meta->getStatus().find(name) != meta->getStatus().end();
}

// "none" covers both a missing meta and a missing key, while a link stored as empty text comes
// back empty and stays distinguishable.
std::string link(const driver::Document& document, const std::string& name)
{
    const schema::Object::Meta* meta = document.getMeta();
    if (!meta) return "none";
    auto it = meta->getLink().find(name);
    return it == meta->getLink().end() ? "none" : it->second;
}

schema::Device::Meta& metaOf(DriverDevice& device)
{
    // Gives direct access to the live meta, so changes made through it bypass the host's put. The
    // cast is dereferenced at once, so the device must have a meta of this type.
    return *dynamic_cast<schema::Device::Meta*>(device.getMetaChangeable());
}

class DriverDeviceInheritance : public LonBusFixture {
protected:
    // The older object of device 5: its type and meta.
    std::unique_ptr<schema::Device> older(const std::string& meta, const std::string& type = kLonFieldType)
    {
        // The caller owns the result and it is not handed to the driver. Passed as a temporary, it
        // lives until the inheritProperties call has returned.
        return std::unique_ptr<schema::Device>(document<schema::Device>(docText(type, 5, meta)));
    }
};

TEST_F(DriverDeviceInheritance, ANewNeuronIdFromTheHostWaitsAsTheReplacement)
{
    // The older id stays in force: with 01 older and 02 own, the device ends with 01 and 02 waits.
    // Ids are compared by value, so a spelling without blanks is no change and is kept as written.
    // With no older id the new one still only waits, leaving the unique id empty.
    const struct {
        const char* what;
        std::string olderId, ownId, expectId, expectReplacement;
    } cases[] = {
        {"a new id", "0A 00 00 00 00 01", "0A 00 00 00 00 02", "0A 00 00 00 00 01", "0A 00 00 00 00 02"},
        {"the same id written otherwise", "0A 00 00 00 00 01", "0A0000000001", "0A0000000001", "none"},
        {"the id dropped", "0A 00 00 00 00 01", "", "0A 00 00 00 00 01", "none"},
        {"a first id", "", "0A 00 00 00 00 02", "", "0A 00 00 00 00 02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriverDevice* device = putDevice(5, lonAddress("0A 00 00 00 00 09"), "");
        ASSERT_NE(nullptr, device);
        // Set after the put, because the put itself goes through the driver and device 5 still
        // exists from the round before. Clearing the replacement keeps a leftover from passing as
        // this round's result.
        metaOf(*device).setUniqueId(c.ownId);
        metaOf(*device).clearReplacementId();
        device->inheritProperties(*older(lonAddress(c.olderId)));
        EXPECT_EQ(c.expectId, metaOf(*device).getUniqueId());
        // A null pointer means no replacement is waiting and is shown as "none", so an empty text
        // would fail the comparison.
        const std::string* replacement = metaOf(*device).getReplacementId();
        EXPECT_EQ(c.expectReplacement, replacement ? *replacement : "none");
    }
}

TEST_F(DriverDeviceInheritance, AHostUpdateWithANewNeuronIdGoesThroughTheReplacement)
{
    // A device of another program id holds the new id: the replacement is refused and the
    // device keeps its own.
    putDevice(6, lonAddress("0A 00 00 00 00 02") + R"(,"programId":"9000010203040506")", "");
    // The program ids differ in their last digit, 05 here against 06 on device 6, and that is
    // enough to refuse the exchange.
    DriverDevice* device = putDevice(5, lonAddress("0A 00 00 00 00 01") + R"(,"programId":"9000010203040505")", "");
    putDevice(5, lonAddress("0A 00 00 00 00 02") + R"(,"programId":"9000010203040505")", "");
    EXPECT_EQ("0A 00 00 00 00 01", device->getUniqueId().toString());
    EXPECT_FALSE(device->hasReplacementId());

    // Nobody holds it: the device takes it, with network management decommissioned first.
    driver->SetManagementService(true);
    // Capturing starts after the refused update, so the messages counted below belong to the
    // accepted one.
    LogCapture log(base::Logger::INFO);
    putDevice(5, lonAddress("0A 00 00 00 00 03") + R"(,"programId":"9000010203040505")", "");
    EXPECT_EQ("0A 00 00 00 00 03", device->getUniqueId().toString());
    EXPECT_FALSE(device->hasReplacementId());
    const std::string sent = "[DriverDevice::sendDecommission] send decommission msg for NeuronId: ";
    const std::string text = log.text();
    ASSERT_NE(std::string::npos, text.find(sent)) << text;
    // Searching again from one past the first hit proves the message was sent exactly once. The
    // assertion before it matters: without a first hit, npos + 1 would wrap to 0 and search from
    // the start.
    EXPECT_EQ(std::string::npos, text.find(sent, text.find(sent) + 1)) << text;
}

TEST_F(DriverDeviceInheritance, AnotherProgramIdTakesTheBlocksAway)
{
    const std::string blocks = lonFb({{"x", lonDp(0, 16, "")}});
    DriverDevice* device = putDevice(5, lonAddress("0A 00 00 00 00 01") + R"(,"programId":"9000010203040505")", blocks);
    // Both updates carry the same blocks. Repeating the program id keeps them, while changing its
    // ending from 05 to 77 drops them although the host has just sent them again.
    putDevice(5, lonAddress("0A 00 00 00 00 01") + R"(,"programId":"9000010203040505")", blocks);
    EXPECT_NE(nullptr, device->getFbByName("f")) << "the same program id";
    putDevice(5, lonAddress("0A 00 00 00 00 01") + R"(,"programId":"9000010203040577")", blocks);
    EXPECT_TRUE(device->getFbs().empty());
}

TEST_F(DriverDeviceInheritance, TheRouterLinkOfTheOlderObjectStandsInForAMissingOrPlaceholderOne)
{
    // The interface mode matters only for a missing link: towards Corvex it stays missing, whereas
    // the placeholder /~/-1 gives way to the older /~/8 in both modes. Without an older link the
    // placeholder itself remains.
    const struct {
        const char* what;
        std::string olderLink, ownLink;
        bool corvex;
        std::string expect;
    } cases[] = {
        {"none given", "/~/8", "", false, "/~/8"},
        {"none given towards a Corvex host", "/~/8", "", true, "none"},
        {"a placeholder", "/~/8", "/~/-1", false, "/~/8"},
        {"a placeholder towards a Corvex host", "/~/8", "/~/-1", true, "/~/8"},
        {"another side", "/~/8", "/~/9", false, "/~/9"},
        {"a placeholder without an older link", "", "/~/-1", false, "/~/-1"},
        {"none on either", "", "", false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver->setInterfaceMode(c.corvex ? driver::Driver::DIM_Corvex : driver::Driver::DIM_Standard);
        DriverDevice* device = putDevice(5, lonAddress("0A 00 00 00 00 01"), "");
        auto& links = metaOf(*device).getLink();
        // Erased first, since the put or an earlier round may have left a router link. An empty
        // ownLink then means the key is absent, not that it holds empty text.
        links.erase(DriverDevice::str_router);
        if (!c.ownLink.empty()) links.getContainer()[DriverDevice::str_router] = c.ownLink;
        // The older object has a channel link in both branches, so a case without a router link
        // still has a link map to inherit from.
        const std::string olderLinks = c.olderLink.empty() ? R"("link":{"channel":"/~/20"})"
                                                           : R"("link":{"channel":"/~/20","router":")" + c.olderLink + "\"}";
        device->inheritProperties(*older(olderLinks + "," + lonAddress("0A 00 00 00 00 01")));
        EXPECT_EQ(c.expect, link(*device, DriverDevice::str_router));
        EXPECT_EQ("/~/20", link(*device, "channel"));
    }
}

TEST_F(DriverDeviceInheritance, TheHandleAndTheOfflineAndDisabledStatusesAreTheOlderObjects)
{
    // The older object decides, even against the host: offline true in the new object and false in
    // the older one ends with the key removed. The exception is the RouterLtIp, whose own disabled
    // survives while offline still comes from the older object.
    const struct {
        const char* what;
        std::string type;
        std::string olderStatus, ownStatus;
        bool offline, disabled;
    } cases[] = {
        {"set by the older object", kLonFieldType, R"({"offline":true,"disabled":true})", "{}", true, true},
        {"set by the host alone", kLonFieldType, "{}", R"({"offline":true,"disabled":true})", false, false},
        {"false in the older object", kLonFieldType, R"({"offline":false})", R"({"offline":true})", false, false},
        {"a RouterLtIp's own disabled", kLonRouterLtIpType, R"({"offline":true})", R"({"disabled":true})", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriverDevice* device = putDevice(5, lonAddress("0A 00 00 00 00 01") + R"(,"handle":7)", "", c.type);
        ASSERT_NE(nullptr, device);
        auto own = older(R"("handle":3,"status":)" + c.ownStatus + "," + lonAddress("0A 00 00 00 00 01"), c.type);
        metaOf(*device).getStatus().assign(own->getMeta()->getStatus());
        // The device was put with handle 7. Changing it to 3 here means that the 7 expected below
        // can only have come from the older object.
        metaOf(*device).setHandle(3);
        device->inheritProperties(*older(R"("handle":7,"status":)" + c.olderStatus + "," +
                                             lonAddress("0A 00 00 00 00 01"),
                                         c.type));
        EXPECT_EQ(7, device->getHandle());
        EXPECT_EQ(c.offline, hasStatus(*device, driver::Device::statusOffline));
        EXPECT_EQ(c.disabled, hasStatus(*device, DriverDevice::statusDisabled));
        if (!c.offline) {
            EXPECT_FALSE(hasStatusKey(*device, driver::Device::statusOffline)) << "removed, not false";
        }
    }
}

// ---------------------------------------------------------------- template requests

class DriverDeviceTemplateHooks : public LonBusFixture {};

TEST_F(DriverDeviceTemplateHooks, TheSearchForATemplateStopsTheDeviceButNoRouterOrRemoteInterface)
{
    const struct {
        std::string type;
        bool stops;
    } cases[] = {
        {kLonFieldType, true},
        {kLonRniType, false},
        {kLonRouterLtType, false},
        {kLonRouterLtIpType, false},
        {kLonRouterIp70Type, false},
    };
    int id = 5;
    for (const auto& c : cases) {
        for (bool byProgramId : {false, true}) {
            SCOPED_TRACE(c.type + (byProgramId ? " by program id" : " by type"));
            // Five types in two variants use ids 5 to 14. Their last digits run 5 to 9 and then 0
            // to 4, so the ten Neuron IDs differ; an eleventh device would repeat the first one.
            DriverDevice* device = putDevice(id, R"("interface":"LON1",)" + lonAddress("0A 00 00 00 00 0" +
                                                                                       std::to_string(id % 10)),
                                             "", c.type);
            ++id;
            ASSERT_NE(nullptr, device);
            // Leaves a start pending with its timer running, which gives the hook something to
            // cancel.
            ASSERT_TRUE(device->startDelayed(1000));
            // Read after the delayed start, so that only a stop caused by the hook counts.
            const int32_t stops = device->getRecordedCalls().stops;
            if (byProgramId)
                device->onRequestTypeForProgId();
            else
                device->onRequestTemplate();
            EXPECT_EQ(!c.stops, device->isStartPending());
            EXPECT_EQ(!c.stops, device->getStartTimer().getRunning());
            EXPECT_EQ(stops + (c.stops ? 1 : 0), device->getRecordedCalls().stops);
        }
    }
}

TEST_F(DriverDeviceTemplateHooks, WithoutATemplateADeviceBecomesTheDriversGenericOne)
{
    const std::string blocks = lonFb({{"x", lonDp(0, 16, "")}});
    DriverDevice* field = putDevice(5, lonAddress("0A 00 00 00 00 01"), blocks, "/~/type/dev/LON/Lamp");
    field->onNoTemplateFound();
    // The type falls back from the Lamp type to its parent path, and the blocks go with it.
    EXPECT_EQ("/~/type/dev/LON", field->getDeviceType());
    EXPECT_TRUE(field->getFbs().empty());
    EXPECT_FALSE(field->getCfgChanged()) << "committed";

    for (const std::string& type : {kLonRniType, kLonRouterLtType}) {
        SCOPED_TRACE(type);
        DriverDevice* kept = putDevice(6, lonAddress("0A 00 00 00 00 06"), blocks, type);
        kept->onNoTemplateFound();
        EXPECT_EQ(type, kept->getDeviceType());
        EXPECT_NE(nullptr, kept->getFbByName("f"));
    }
}

// Towards a Corvex host, with an empty resource folder: no device finds a template.
TEST_F(DriverDeviceTemplateHooks, RoutersAndRemoteInterfacesNeedNoTemplate)
{
    // The cache is static and outlives a test. It is emptied here so that no earlier entry
    // supplies a template, and again at the end for the tests that follow.
    fileimport::Util::_cache.clear();
    driver->setInterfaceMode(driver::Driver::DIM_Corvex);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    drain();
    // The last row has the same type as the first and differs only by a router's program id, so
    // the exemption does not depend on the type alone.
    const struct {
        std::string type;
        std::string more;
        bool noTemplate;
    } cases[] = {
        {kLonFieldType, "", true},
        {kLonRniType, "", false},
        {kLonRouterLtType, "", false},
        {kLonRouterLtIpType, "", false},
        {kLonRouterIp70Type, "", false},
        {kLonFieldType, "," + kLonRouterProgId, false},
    };
    int id = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + c.more);
        DriverDevice* device = putDevice(id, lonAddress("0A 00 00 00 00 0" + std::to_string(id)) + c.more, "", c.type);
        ++id;
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(c.noTemplate, hasStatus(*device, DriverDevice::statusNoTemplate));
        EXPECT_TRUE(hasStatus(*device, DriverDevice::statusIfComplete));
    }
    fileimport::Util::_cache.clear();
}

TEST_F(DriverDeviceTemplateHooks, AConfigurationServerIsNoExistingDeviceOfTheScanner)
{
    host("PUT", "/~/60", lonNiDoc(60));
    drain();
    auto* scanner = dynamic_cast<lon_driver::LonScanner*>(driver->getDevice(60)->getFbByName("scanner"));
    ASSERT_NE(nullptr, scanner);
    // The ordinary device 61 is the control: finding it shows that the list is filled at all.
    putDevice(61, "", "");
    putDevice(63, "", "", "/~/type/dev/configServer");
    // Called explicitly, so 63 is missing because the device declined, not because nobody tried to
    // add it.
    driver->getDevice(63)->addToScannerExisting();
    const json::Value* existing = scanner->getDpValueObj("existing");
    ASSERT_NE(nullptr, existing);
    const std::string text = existing->stringify(0);
    EXPECT_NE(std::string::npos, text.find("61")) << text;
    EXPECT_EQ(std::string::npos, text.find("63")) << text;
}

} // namespace
} // namespace testing
} // namespace kest
