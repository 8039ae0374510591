// What the LON device code reads of its device document and of the driver framework,
// each behaviour as one table: "absent" and "empty" must stay apart, or validation clears
// ids and handles the host never touched.
#include "OXA_driver/LonDriverTestSupport.h"
#include "kest/base/ProgId.h"
#include "kest/base/Uri.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/schema/Device.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

// Each row's meta text is wrapped into a device document with id 9, parsed, and read back through
// the getters. The first row is the baseline: with nothing given, the handle reads -1, the unique
// id is empty and the endian is big.
TEST(LonDeviceDocument, MetaFieldsKeepAbsentApartFromSet)
{
    struct Case {
        const char* meta;
        // The value of enabled counts only where hasEnabled is true; in the other rows it is a
        // filler that is not compared.
        bool hasEnabled, enabled;
        int32_t handle;
        const char* uniqueId;
        // A field given as an empty text is still present: "interface":"" makes hasInterface true,
        // and "replacementId":"" gives a non-null pointer. Code that tests for an empty string
        // instead would mix up these rows with the absent ones.
        bool hasInterface;
        bool hasReplacementId;
        schema::Device::Meta::E_Endian endian;
    } cases[] = {
        {"", false, false, -1, "", false, false, schema::Device::Meta::EN_Big},
        {"\"enabled\":false", true, false, -1, "", false, false, schema::Device::Meta::EN_Big},
        {"\"enabled\":true,\"handle\":7", true, true, 7, "", false, false, schema::Device::Meta::EN_Big},
        {"\"uniqueId\":\"05 00 1A 2B 3C 4D\",\"interface\":\"\"", false, false, -1, "05 00 1A 2B 3C 4D", true, false,
         schema::Device::Meta::EN_Big},
        {"\"replacementId\":\"\",\"endian\":\"little\"", false, false, -1, "", false, true,
         schema::Device::Meta::EN_Little},
    };
    for (const auto& c : cases) {
        std::unique_ptr<schema::Device> device(document<schema::Device>(docText(kLonDeviceType, 9, c.meta)));
        const auto* meta = device->getMeta();
        ASSERT_NE(nullptr, meta) << c.meta;
        EXPECT_EQ(c.hasEnabled, meta->hasEnabled()) << c.meta;
        if (c.hasEnabled) {
            EXPECT_EQ(c.enabled, meta->getEnabled()) << c.meta;
        }
        EXPECT_EQ(c.handle, meta->getHandle()) << c.meta;
        EXPECT_EQ(c.uniqueId, meta->getUniqueId()) << c.meta;
        EXPECT_EQ(c.hasInterface, meta->hasInterface()) << c.meta;
        EXPECT_EQ(c.hasReplacementId, meta->getReplacementId() != nullptr) << c.meta;
        EXPECT_EQ(c.endian, meta->getEndian()) << c.meta;

        // A copy compares equal and the clear operations leave it absent again.
        std::unique_ptr<schema::Device> copy(static_cast<schema::Device*>(device->clone()));
        // Equality is checked before the clear operations, because they change the copy.
        EXPECT_TRUE(copy->equals(*device)) << c.meta;
        // The clears run for every row, so they must also hold for fields that were never set. In
        // the first row there is nothing to clear; in the third, the handle goes from 7 back to
        // -1.
        auto* changeable = copy->getMeta();
        changeable->clearInterface();
        changeable->clearReplacementId();
        changeable->clearHandle();
        EXPECT_FALSE(changeable->hasInterface()) << c.meta;
        EXPECT_EQ(nullptr, changeable->getReplacementId()) << c.meta;
        EXPECT_EQ(-1, changeable->getHandle()) << c.meta;
    }
}

class LonDeviceFramework : public LonDriverFixture {};

TEST_F(LonDeviceFramework, DevicesAreFoundByIdTextUriAndNumber)
{
    // Only 17 exists, so the rows with 18 and the empty text must come back as null.
    auto* device = addDevice(17);
    struct Case {
        const char* text;
        bool found;
    } cases[] = {{"17", true}, {"/~/17", true}, {"18", false}, {"/~/18", false}, {"", false}};
    for (const auto& c : cases) {
        const std::string text = c.text;
        // rfind with position 0 can match only at the start, which makes it a prefix test. "/~/17"
        // therefore goes through the Uri overload, while "17" and "" go through the text overload.
        driver::Device* byText = text.rfind("/~/", 0) == 0 ? driver->getDevice(base::Uri(text)) : driver->getDevice(text);
        EXPECT_EQ(c.found ? device : nullptr, byText) << c.text;
    }
    EXPECT_EQ(device, driver->getDevice(17));
    // A negative number must not find the device with the same magnitude.
    EXPECT_EQ(nullptr, driver->getDevice(-17));
}

// Only a cached host of type "local" makes a device local: ports, handles and starts
// of the driver's own devices hang on it.
TEST_F(LonDeviceFramework, ADeviceIsLocalOnlyThroughACachedLocalHost)
{
    // Hosts 40 and 41 are cached before any device is added; 42 is left out, so that row 32 has a
    // link with nothing behind it.
    for (const auto& host : {std::pair<int, const char*>{40, "local"}, {41, "remote"}}) {
        const std::string id = std::to_string(host.first);
        std::unique_ptr<schema::Host> document(kest::testing::document<schema::Host>(
            R"({"meta":{"id":)" + id + R"(,"type":"/~/type/host","hostType":")" + host.second + "\"}}"));
        // The unique_ptr keeps ownership and frees the parsed document at the end of each pass,
        // before the devices below are asked.
        driver->getRelatedObjectTable().updateCache("/~/" + id, document.get());
    }
    struct Case {
        int id;
        const char* meta;
        bool local;
    } cases[] = {
        {30, R"("link":{"host":"/~/40"})", true},
        {31, R"("link":{"host":"/~/41"})", false},
        {32, R"("link":{"host":"/~/42"})", false}, // not cached
        {33, R"("link":{"channel":"/~/20"})", false},
        {34, "", false},
    };
    // Each row adds a device under its own id, so no link from an earlier row can influence the
    // answer.
    for (const auto& c : cases) EXPECT_EQ(c.local, addDevice(c.id, c.meta)->isLocal()) << c.meta;
}

TEST_F(LonDeviceFramework, TheProgramIdGoesIntoTheMetaAndBack)
{
    // An empty program id and an absent one both read as sixteen zeros, so this getter cannot tell
    // them apart; the meta has to be asked for that.
    struct Case {
        const char* meta;
        const char* read;
    } cases[] = {
        {R"("programId":"9000010500040401")", "9000010500040401"},
        {R"("programId":"")", "0000000000000000"},
        {"", "0000000000000000"},
    };
    // The ids run 50, 51, 52: a program id set in one row cannot show up in the next.
    int id = 50;
    for (const auto& c : cases) {
        auto* device = addDevice(id++, c.meta);
        EXPECT_EQ(c.read, device->getProgId().toString("")) << c.meta;
        // The setter starts from a set, an empty and an absent field, and must give the same
        // reading after each.
        device->setProgId(base::ProgId("80000C5003060401"));
        EXPECT_EQ("80000C5003060401", device->getProgId().toString("")) << c.meta;
    }
}

} // namespace
