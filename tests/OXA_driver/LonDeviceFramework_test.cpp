// What the LON device code reads of its device document and of the driver framework,
// each behaviour as one table: "absent" and "empty" must stay apart, or validation clears
// ids and handles the host never touched.
#include "OXA_driver/LonDriverTestSupport.h"
#include "kest/base/Uri.h"
#include "kest/schema/Device.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

TEST(LonDeviceDocument, MetaFieldsKeepAbsentApartFromSet)
{
    struct Case {
        const char* meta;
        bool hasEnabled, enabled;
        int32_t handle;
        const char* uniqueId;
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
        EXPECT_TRUE(copy->equals(*device)) << c.meta;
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
    auto* device = addDevice(17);
    struct Case {
        const char* text;
        bool found;
    } cases[] = {{"17", true}, {"/~/17", true}, {"18", false}, {"/~/18", false}, {"", false}};
    for (const auto& c : cases) {
        const std::string text = c.text;
        driver::Device* byText = text.rfind("/~/", 0) == 0 ? driver->getDevice(base::Uri(text)) : driver->getDevice(text);
        EXPECT_EQ(c.found ? device : nullptr, byText) << c.text;
    }
    EXPECT_EQ(device, driver->getDevice(17));
    EXPECT_EQ(nullptr, driver->getDevice(-17));
}

} // namespace
