/*
 * Builds devices from XIF files with DeviceCreator and checks the blocks, data points, properties,
 * defaults, metadata and log lines that result. Most tests go through buildTyped or buildUntyped,
 * which run the same import with and without a type manager, and compare the device with a literal
 * summary. Others call the creator directly, to search by program id, to read its log or to decode
 * single values. The literals depend on the fixture files and on the hand-made types, so a change
 * to either has to be followed here. Search results are kept in a static cache, which the search
 * tests clear around themselves.
 */
#include "fileimport/DeviceCreator.h"

#include "fileimport/DeviceCreatorTestSupport.h"
#include "fileimport/Util.h"
#include "fileimport/XifTestSupport.h"
#include "kest/LogCapture.h"
#include "kest/base/Logger.h"
#include "kest/base/ProgId.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/deviceaddress/Object.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::base::ProgId;
using kest::fileimport::DeviceCreator;
using kest::fileimport::Util;
using kest::schema::Device;
using kest::schema::fragment::DeviceDp;
using kest::schema::fragment::DeviceFb;
using kest::schema::fragment::dp::DriverDpCfgBase;
using kest::testing::LogCapture;
using kest::testing::TestCreator;
using kest::testing::builderResFolder;
using kest::testing::builderTypes;
using kest::testing::builderXif;
using kest::testing::dpOf;
using kest::testing::fbOf;
using kest::testing::keysOf;
using kest::testing::sideBySide;
using kest::testing::summary;
namespace fs = std::filesystem;

namespace {

// What the LON driver gives: its types, the resource folder, the scope "fb" and keys
// with array indexes.
struct Built {
    // Members are destroyed in reverse order of declaration, so the type manager outlives the
    // device that was built with it.
    std::unique_ptr<kest::nvdefs::TypeManager> types = builderTypes();
    Device device;
    bool result = false;
};

// The creator lives only inside this function; the device and the type manager go on living in the
// returned object. The result flag is stored rather than asserted, so that the calling test
// decides what a failure means.
std::unique_ptr<Built> buildTyped(const std::string& file)
{
    std::unique_ptr<Built> built(new Built());
    // The pointer into the temporary folder string is valid only during this statement, so the
    // constructor has to use or copy the text at once.
    DeviceCreator creator(built->types.get(), builderResFolder().c_str(), "fb", true);
    LogCapture quiet(Logger::WARN);
    built->result = creator.getDeviceFromXifFile(built->device, builderXif(file));
    return built;
}

// Null manager, folder and scope, and no array indexes in keys. Value types then come out as
// "string", values as hex text, and block types begin with "/~/type/app/LON/" instead of
// "/~/type/fb/LON/".
std::unique_ptr<Built> buildUntyped(const std::string& file)
{
    std::unique_ptr<Built> built(new Built());
    DeviceCreator creator(nullptr, nullptr, nullptr, false);
    LogCapture quiet(Logger::WARN);
    built->result = creator.getDeviceFromXifFile(built->device, builderXif(file));
    return built;
}

void expectSummary(const std::vector<std::string>& expected, const Device& device, bool withValues)
{
    // The summary is taken once and used for both the comparison and the failure text, so the
    // message shows exactly the lines that were compared.
    const std::vector<std::string> actual = summary(device, withValues);
    EXPECT_EQ(expected, actual) << sideBySide(expected, actual);
}

} // namespace


// The key of an item comes from the member name of its profile where one is found, while the label
// keeps the NV name: the NV nviLamp[0] gets the key nviLampValue[0]. An NV address is 16383 minus
// the handle, so handle 13 has address 16370.
TEST(DeviceCreatorXif, LampBuildsBlocksDataPointsAndProperties)
{
    // Blocks from "&3.4@0NodeObject,3[2]Lamp;", then the virtual block; data points by
    // ids and member numbers ("|" the base profile, "?" changeable, arrays spread over
    // the ids), properties related by block or by NV, with their NVVAL defaults.
    auto built = buildTyped("lamp.xif");
    EXPECT_TRUE(built->result);
    // Within a block, data points come before properties whatever their handles are, because the
    // builder adds the data points of the whole file first. In VirtualFb, nvoPlain with handle 11
    // therefore stands before nciLocation with handle 7. Values are left out here; the test of
    // typed defaults covers them.
    expectSummary({
        R"(fb NodeObject: handle=0 label=NodeObject type=/~/type/fb/LON/0000000000000000-0/SFPT_nodeObject description=_nodeObject)",
        R"(  nviRequest: dp label=nviRequest handle=0 address=16383 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nvoStatus: dp label=nvoStatus handle=1 address=16382 dir=out length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_lux unit=lux)",
        R"(  nviNodeBase: dp label=nviNodeBase handle=10 address=16373 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_lux unit=lux)",
        R"(fb Lamp[0]: handle=1 label=Lamp[0] type=/~/type/fb/LON/0000000000000000-0/SFPT_lamp description=_lamp)",
        R"(  nviLampValue[0]: dp label=nviLamp[0] handle=2 address=16381 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nvoLampValueFb: dp label=nvoLampFb handle=5 address=16378 dir=out length=2 dyn=changeable persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nciMaxSendT: cp label=nciMaxSend handle=6 address=16377 dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_maxSendTime hidden=1)",
        R"(  nciFbSendT: cp label=nciFbSend handle=8 address=16375 dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_maxSendTime hidden=1 description='send time of the feedback' relatesTo=nvoLampValueFb)",
        R"(fb Lamp[1]: handle=2 label=Lamp[1] type=/~/type/fb/LON/0000000000000000-0/SFPT_lamp description=_lamp)",
        R"(  nviLampValue[1]: dp label=nviLamp[1] handle=3 address=16380 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nviLampValue[2]: dp label=nviLamp[2] handle=4 address=16379 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nviLevel: dp label=nviLevel handle=9 address=16374 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_lev_percent unit=%)",
        R"(  nciMinSendT: cp label=nciNoValue handle=13 address=16370 dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_minSendTime hidden=1)",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/fb/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
        R"(  nvoPlain: dp label=nvoPlain handle=11 address=16372 dir=out length=3 dyn=static persistent=0 valueType=string description='a data point of the virtual block')",
        R"(  nciLocation: cp label=nciLocation handle=7 address=16376 dir=in length=6 dyn=static persistent=1 valueType=string hidden=1 description='location of the lamp')",
        R"(  nciDevConfig: cp label=nciDevConfig handle=12 address=16371 dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/8000010000000000-3/UCPT_devConfig hidden=1 constant)",
    }, built->device, false);
}

// The same file as above without types: blocks, handles, addresses, lengths and relations stay the
// same, but there are no member names to take keys from, so the NV names serve as keys. Units
// disappear because they come with the type.
TEST(DeviceCreatorXif, LampWithoutTypeManagerHasEveryItemWithoutTypes)
{
    auto built = buildUntyped("lamp.xif");
    EXPECT_TRUE(built->result);
    // An item without a default still gets a value: as many zero bytes as its length, so nvoPlain
    // with length 3 shows "00 00 00". The block type is made from the prefix and the label,
    // "Lamp[0]", while the description is the plain name "Lamp". A relation also names the key in
    // use, nvoLampFb here and nvoLampValueFb with types.
    expectSummary({
        R"(fb NodeObject: handle=0 label=NodeObject type=/~/type/app/LON/NodeObject description=NodeObject)",
        R"(  nviRequest: dp label=nviRequest handle=0 address=16383 dir=in length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nvoStatus: dp label=nvoStatus handle=1 address=16382 dir=out length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nviNodeBase: dp label=nviNodeBase handle=10 address=16373 dir=in length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(fb Lamp[0]: handle=1 label=Lamp[0] type=/~/type/app/LON/Lamp[0] description=Lamp)",
        R"(  nviLamp[0]: dp label=nviLamp[0] handle=2 address=16381 dir=in length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nvoLampFb: dp label=nvoLampFb handle=5 address=16378 dir=out length=2 dyn=changeable persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nciMaxSend: cp label=nciMaxSend handle=6 address=16377 dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 default="00 0A" value="00 0A")",
        R"(  nciFbSend: cp label=nciFbSend handle=8 address=16375 dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 description='send time of the feedback' relatesTo=nvoLampFb default="00 14" value="00 14")",
        R"(fb Lamp[1]: handle=2 label=Lamp[1] type=/~/type/app/LON/Lamp[1] description=Lamp)",
        R"(  nviLamp[1]: dp label=nviLamp[1] handle=3 address=16380 dir=in length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nviLamp[2]: dp label=nviLamp[2] handle=4 address=16379 dir=in length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nviLevel: dp label=nviLevel handle=9 address=16374 dir=in length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  nciNoValue: cp label=nciNoValue handle=13 address=16370 dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 default=<none> value="00 00")",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/app/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
        R"(  nvoPlain: dp label=nvoPlain handle=11 address=16372 dir=out length=3 dyn=static persistent=0 valueType=string description='a data point of the virtual block' default=<none> value="00 00 00")",
        R"(  nciLocation: cp label=nciLocation handle=7 address=16376 dir=in length=6 dyn=static persistent=1 valueType=string hidden=1 description='location of the lamp' default="41 42 43 00 00 00" value="41 42 43 00 00 00")",
        R"(  nciDevConfig: cp label=nciDevConfig handle=12 address=16371 dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 constant default="12 34" value="12 34")",
    }, built->device, true);
}

// The network settings of a file end up in two places, the extension of the device and its address
// object, and both must agree. The path of the file is put in the extension only.
TEST(DeviceCreatorXif, DeviceMetaAndExtensionsFollowNetworkConfig)
{
    struct Case {
        const char* file;
        const char* extendedCommandSet;
        const char* bindingConstraints; // null: none
        int32_t maxDynamicFb;
        int32_t maxDynamicDp;
        const char* description; // null: none
    };
    // The number of dynamic data points is what remains after the static NV elements: lamp.xif has
    // handles 0 to 13, thus 14 elements, and 40 - 14 = 26. The result stops at 0 below and at
    // INT32_MAX above.
    const Case cases[] = {
        // field 25 = 1, field 20 = 3 with field 26 = 0; 40 places for 14 NV elements
        {"lamp.xif", "true", "3", 2, 26, "&3.4@0NodeObject,3[2]Lamp;"},
        // field 26 = 5 overrides field 20; 2 places for 3 NV elements: none left, not 2^32 - 1
        {"netcfg_override.xif", "false", "5", 0, 0, "&3.4@0NodeObject;"},
        // field 20 = 0: no constraints even with field 26 set; numbers beyond an int stop there
        {"netcfg_plain.xif", "false", nullptr, INT32_MAX, INT32_MAX, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto built = buildUntyped(c.file);
        // Has to stop the test on failure, since the lines below dereference the metadata that a
        // successful build fills in.
        ASSERT_TRUE(built->result);
        const Device::Meta& meta = *built->device.getMeta();
        EXPECT_EQ(meta.getMaxDynamicFb(), c.maxDynamicFb);
        EXPECT_EQ(meta.getMaxDynamicDp(), c.maxDynamicDp);
        EXPECT_EQ(kest::testing::textOr(meta.getDescription()), c.description ? c.description : "<none>");
        ASSERT_TRUE(built->device.hasExtension());
        const auto& extension = *built->device.getExtension();
        auto address = dynamic_cast<const kest::schema::fragment::deviceaddress::Object*>(meta.getAddress());
        // The cast gives null if the address is of another kind, and the members are read right
        // after this.
        ASSERT_NE(nullptr, address);
        const auto& members = address->getValue();
        EXPECT_EQ(extension.find(DeviceCreator::str_templateUrl)->second, builderXif(c.file));
        EXPECT_EQ(extension.find(DeviceCreator::str_useExtendedCommandSet)->second, c.extendedCommandSet);
        EXPECT_EQ(members.find(DeviceCreator::str_useExtendedCommandSet)->second.asString(), c.extendedCommandSet);
        // The template path must not leak into the address, although the extension has it.
        EXPECT_EQ(members.find(DeviceCreator::str_templateUrl), members.end());
        if (c.bindingConstraints) {
            EXPECT_EQ(extension.find(DeviceCreator::str_bindingConstraints)->second, c.bindingConstraints);
            EXPECT_EQ(members.find(DeviceCreator::str_bindingConstraints)->second.asString(), c.bindingConstraints);
        } else {
            // Without constraints the entry must be absent from both places; an empty text or "0"
            // would not do.
            EXPECT_EQ(extension.find(DeviceCreator::str_bindingConstraints), extension.end());
            EXPECT_EQ(members.find(DeviceCreator::str_bindingConstraints), members.end());
        }
        // Fourteen hex digits are the first seven of the eight bytes; the last byte is left open,
        // so the fixtures may differ there.
        EXPECT_EQ(meta.getProgramId().substr(0, 14), "80000101028104");
    }
}

// Keys are unique only within a block, and a later NV has to give way to an earlier one. The label
// is not touched by this: four of the five data points below are found under a key that differs
// from another one's, yet three of them keep the label nviB.
TEST(DeviceCreatorXif, ClashingKeysNeverReplaceADataPoint)
{
    // nviB clashes with the member name, then under its NV name: "_" and its handle. The
    // last one's "nviB_3" is the key of the NV named so: it gets "_1" instead of
    // replacing it.
    auto built = buildTyped("clash.xif");
    // Handle 3 occurs twice in this file. Its first NV finds nviLampValue taken and gets "nviB";
    // handle 4 finds both taken and gets "nviB_4". The second NV with handle 3 would get "nviB_3",
    // which is in use, and so becomes "nviB_3_1".
    expectSummary({
        R"(fb Lamp: handle=0 label=Lamp type=/~/type/fb/LON/0000000000000000-0/SFPT_lamp description=_lamp)",
        R"(  nviLampValue: dp label=nviA handle=1 address=16382 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nviB_3: dp label=nviB_3 handle=2 address=16381 dir=in length=2 dyn=static persistent=0 valueType=string)",
        R"(  nviB: dp label=nviB handle=3 address=16380 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nviB_4: dp label=nviB handle=4 address=16379 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nviB_3_1: dp label=nviB handle=3 address=16380 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/fb/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
    }, built->device, false);
}

// Properties from templates have no NV, hence handle -1 and an address made of file index and
// offset. The offset grows by the length of the properties before it in the same value file, and
// the two value files are counted separately.
TEST(DeviceCreatorXif, TemplateFilesPlacePropertiesInTheirValueFiles)
{
    // Template tmplA: by block, related to an NV, a constant one in value file B (index
    // 4), a record over two lines with three elements, then count 100 × size 400 ends the
    // template. tmplB starts again at the start of value file A (index 3); its unfinished
    // last record is not read. File 120 is no value file.
    {
        SCOPED_TRACE("typed");
        // In value file A, tmplA takes two bytes at 0, two at 2 and three times four at 4, 8 and
        // 12; the constant property in file B does not move that offset. Since tmplB starts at 0
        // again, its first property meets the key nciMaxSendT in the same block and gets file
        // index and offset appended: nciMaxSendT_3_0.
        auto built = buildTyped("file_cps.xif");
        expectSummary({
        R"(fb NodeObject: handle=0 label=NodeObject type=/~/type/fb/LON/0000000000000000-0/SFPT_nodeObject description=_nodeObject)",
        R"(fb Lamp: handle=1 label=Lamp type=/~/type/fb/LON/0000000000000000-0/SFPT_lamp description=_lamp)",
        R"(  nvoLampValueFb: dp label=nvoValue handle=0 address=16383 dir=out length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_switch)",
        R"(  nciMaxSendT: cp label=nciMaxSendT handle=-1 address={"fileIndex":3,"fileOffset":0} dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_maxSendTime hidden=1)",
        R"(  nciFbSendT: cp label=nciFbSendT handle=-1 address={"fileIndex":3,"fileOffset":2} dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_maxSendTime hidden=1 relatesTo=nvoLampValueFb)",
        R"(  nciMaxSendT_3_0: cp label=nciMaxSendT handle=-1 address={"fileIndex":3,"fileOffset":0} dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_maxSendTime hidden=1)",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/fb/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
        R"(  SCPT_location: cp label=SCPT_location handle=-1 address={"fileIndex":4,"fileOffset":0} dir=in length=6 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_location hidden=1 constant)",
        R"(  CP_3_4[0]: cp label=CP_3_4[0] handle=-1 address={"fileIndex":3,"fileOffset":4} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 description='three values;')",
        R"(  CP_3_8[1]: cp label=CP_3_8[1] handle=-1 address={"fileIndex":3,"fileOffset":8} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 description='three values;')",
        R"(  CP_3_12[2]: cp label=CP_3_12[2] handle=-1 address={"fileIndex":3,"fileOffset":12} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 description='three values;')",
        R"(  SCPT_minSendTime: cp label=SCPT_minSendTime handle=-1 address={"fileIndex":3,"fileOffset":2} dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/0000000000000000-0/SCPT_minSendTime hidden=1)",
        }, built->device, false);
    }
    {
        SCOPED_TRACE("untyped");
        // Without types a property is named after its place, CP_3_0 for file index 3 and offset 0,
        // and a clash appends the place once more: CP_3_0_3_0. CP_3_2 appears twice without a
        // suffix because one is in Lamp and the other in VirtualFb. Both templates read the same
        // bytes, so properties at equal offsets have equal defaults.
        auto built = buildUntyped("file_cps.xif");
        expectSummary({
        R"(fb NodeObject: handle=0 label=NodeObject type=/~/type/app/LON/NodeObject description=NodeObject)",
        R"(fb Lamp: handle=1 label=Lamp type=/~/type/app/LON/Lamp description=Lamp)",
        R"(  nvoValue: dp label=nvoValue handle=0 address=16383 dir=out length=2 dyn=static persistent=0 valueType=string default=<none> value="00 00")",
        R"(  CP_3_0: cp label=CP_3_0 handle=-1 address={"fileIndex":3,"fileOffset":0} dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 default="00 0A" value="00 0A")",
        R"(  CP_3_2: cp label=CP_3_2 handle=-1 address={"fileIndex":3,"fileOffset":2} dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 relatesTo=nvoValue default="00 14" value="00 14")",
        R"(  CP_3_0_3_0: cp label=CP_3_0 handle=-1 address={"fileIndex":3,"fileOffset":0} dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 default="00 0A" value="00 0A")",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/app/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
        R"(  CP_4_0: cp label=CP_4_0 handle=-1 address={"fileIndex":4,"fileOffset":0} dir=in length=6 dyn=static persistent=1 valueType=string hidden=1 constant default="41 42 43 44 45 46" value="41 42 43 44 45 46")",
        R"(  CP_3_4[0]: cp label=CP_3_4[0] handle=-1 address={"fileIndex":3,"fileOffset":4} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 description='three values;' default="01 02 03 04" value="01 02 03 04")",
        R"(  CP_3_8[1]: cp label=CP_3_8[1] handle=-1 address={"fileIndex":3,"fileOffset":8} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 description='three values;' default="05 06 07 08" value="05 06 07 08")",
        R"(  CP_3_12[2]: cp label=CP_3_12[2] handle=-1 address={"fileIndex":3,"fileOffset":12} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 description='three values;' default="09 0A 0B 0C" value="09 0A 0B 0C")",
        R"(  CP_3_2: cp label=CP_3_2 handle=-1 address={"fileIndex":3,"fileOffset":2} dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 default="00 14" value="00 14")",
        }, built->device, true);
    }
}

// A default is set only if the data covers the full length of the property. Otherwise it stays
// unset and the value becomes zero bytes of that length, instead of a partly filled number.
TEST(DeviceCreatorXif, ValueDataShorterThanItsPropertiesGivesNoDefault)
{
    // NVVAL holds 3 bytes: the first property takes two, the second finds one and gets no
    // default, nor does any after it. The value file of 2 bytes is too short for 4.
    auto built = buildUntyped("short_values.xif");
    // nciThird needs one byte and one byte is left, yet it gets no default: after the first
    // shortfall the position of later values is no longer known. In the value file the offset
    // still moves on by the full length, so the property after the four bytes is CP_3_4, beyond
    // the two bytes present.
    expectSummary({
        R"(fb NodeObject: handle=0 label=NodeObject type=/~/type/app/LON/NodeObject description=NodeObject)",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/app/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
        R"(  nciFirst: cp label=nciFirst handle=0 address=16383 dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 description='first' default="0A 0B" value="0A 0B")",
        R"(  nciSecond: cp label=nciSecond handle=1 address=16382 dir=in length=2 dyn=static persistent=1 valueType=string hidden=1 description='second' default=<none> value="00 00")",
        R"(  nciThird: cp label=nciThird handle=2 address=16381 dir=in length=1 dyn=static persistent=1 valueType=string hidden=1 description='third' default=<none> value="00")",
        R"(  CP_3_0: cp label=CP_3_0 handle=-1 address={"fileIndex":3,"fileOffset":0} dir=in length=4 dyn=static persistent=1 valueType=string hidden=1 default=<none> value="00 00 00 00")",
        R"(  CP_3_4: cp label=CP_3_4 handle=-1 address={"fileIndex":3,"fileOffset":4} dir=in length=1 dyn=static persistent=1 valueType=string hidden=1 default=<none> value="00")",
    }, built->device, true);
}

// Types of different origin mix within one block: the profile UFPT_valve and the property type
// UCPT_devConfig are found under 8000010000000000-3, whereas the value type of nviValvePos is the
// standard SNVT_lev_percent under 0000000000000000-0. A type path thus has to carry the id of the
// set in which it was found.
TEST(DeviceCreatorXif, ManufacturerProfileAndPropertyTypes)
{
    auto built = buildTyped("valve.xif");
    expectSummary({
        R"(fb Valve: handle=0 label=Valve type=/~/type/fb/LON/8000010000000000-3/UFPT_valve description=_valve)",
        R"(  nviValvePos: dp label=nviValve handle=0 address=16383 dir=in length=2 dyn=static persistent=0 valueType=/~/type/value/LON/0000000000000000-0/SNVT_lev_percent unit=%)",
        R"(  nciValveConfig: cp label=nciValve handle=1 address=16382 dir=in length=2 dyn=static persistent=1 valueType=/~/type/value/LON/8000010000000000-3/UCPT_devConfig hidden=1)",
        R"(fb VirtualFb: handle=-2 label=VirtualFb type=/~/type/fb/LON/0000000000000000-0/VirtualFb description=Virtual Functional Block)",
    }, built->device, false);
}

// Counts and sizes read from a file must not decide how much is allocated. Lists stop at
// MaxListSize, lengths at 65535 and handles at INT32_MAX, and the build still succeeds with what
// fits.
TEST(DeviceCreatorXif, DamagedNumbersKeepTheBuildBounded)
{
    // Four thousand million blocks, NV elements and template elements, and an NV of 4 GB.
    auto built = buildUntyped("huge_numbers.xif");
    ASSERT_TRUE(built->result);
    const Device& device = built->device;
    // The blocks of the list, cut at MaxListSize, plus the virtual block, which is added on top of
    // the bound.
    EXPECT_EQ(device.getFb().size(), static_cast<size_t>(DeviceCreator::MaxListSize) + 1);
    // The literal 4095 is the last index of a list of 4096; a smaller MaxListSize would need other
    // keys here and below.
    ASSERT_NE(nullptr, dpOf(device, "Block[4095]", "nvoMany[4095]"));
    EXPECT_EQ(dpOf(device, "Block[4095]", "nvoMany[4095]")->getCfg().getHandle(), 4095);
    // An NV of 65535 bytes or more: 16 elements, each of the largest length a data point has.
    const DeviceFb* block5 = fbOf(device, "Block[5]");
    // Asserted before use, since fbOf gives null for a missing block and the next line
    // dereferences it.
    ASSERT_NE(nullptr, block5);
    EXPECT_EQ(keysOf(*block5).size(), 17u);
    const DeviceDp* longest = dpOf(device, "Block[5]", "nvoLong[15]");
    ASSERT_NE(nullptr, longest);
    // Both numbers are limits and not values from the file: a length above 65535 is cut to it, and
    // a handle beyond an int stops at INT32_MAX.
    EXPECT_EQ(longest->getCfg().getLength(), 65535);
    EXPECT_EQ(longest->getCfg().getHandle(), INT32_MAX);
    // Properties related to the NV ids of a range far beyond the list bound.
    const DeviceDp* related = dpOf(device, "Block[2]", "nciMany[2]");
    ASSERT_NE(nullptr, related);
    const auto* relatedCfg = kest::testing::cpCfgOf(*related);
    ASSERT_NE(nullptr, relatedCfg);
    // The relation is resolved per element: element 2 of the property belongs to element 2 of the
    // NV, in the block with the same index.
    EXPECT_EQ(kest::testing::textOr(relatedCfg->getRelatesTo()), "nvoMany[2]");
    const DeviceFb* virtualFb = fbOf(device, DeviceCreator::str_virtualFbLabel);
    ASSERT_NE(nullptr, virtualFb);
    // One property of its own, CP_100_0, and one template array cut to MaxListSize elements.
    EXPECT_EQ(keysOf(*virtualFb).size(), 1u + DeviceCreator::MaxListSize);
    EXPECT_EQ(dpOf(device, DeviceCreator::str_virtualFbLabel, "CP_100_0")->getCfg().getLength(), 65535);
    // The first property covers offsets 0 to 65534, so the array begins at 65535; the key of its
    // last element still has this offset.
    EXPECT_NE(nullptr, dpOf(device, DeviceCreator::str_virtualFbLabel, "CP_100_65535[4095]"));
}

// The log tells the phases of an import: opening, program id, blocks, data points, properties from
// NVs, and the steps after them. Someone who changes a message or moves a phase has to adapt this
// list.
TEST(DeviceCreatorXif, StepsAreLoggedInOrder)
{
    auto types = builderTypes();
    DeviceCreator creator(types.get(), builderResFolder().c_str(), "fb", true);
    Device device;
    // The expected lines are logged at DEBUG, so the capture needs that level; the WARN used by
    // the build helpers would not do.
    LogCapture log(Logger::DEBUG);
    ASSERT_TRUE(creator.getDeviceFromXifFile(device, builderXif("lamp.xif")));
    const std::string text = log.text();
    const std::vector<std::string> steps = {
        "DeviceCreator::getDeviceFromXifFile 1: " + builderXif("lamp.xif") + "\n",
        "DeviceCreator::getDeviceFromXifFile 2: program id: 8000010102810401\n",
        "DeviceCreator::getDeviceFromXifFile 3:\n",
        "DeviceCreator::GetFbsFromSelfdoc: SearchFpType with Prefix: 8000010102810401-6, typeId: 3 has  found a type "
        "with: '/~/type/fb/LON/0000000000000000-0/SFPT_lamp'\n",
        "DeviceCreator::getDeviceFromXifFile 4:\n",
        "DeviceCreator::InitDpsFromXIF: Add Dp with Index: 5\n",
        "DeviceCreator::getTypeIdByFbMemberIndex: Found type: 0000000000000000-0/SNVT_switch from Index: 2 with "
        "ProgName: 'nvoLampValueFb'\n",
        "DeviceCreator::addDpToFb: Add Dp: ProgName: 'nvoLampValueFb' Name:'nvoLampFb' in FB: 'Lamp[0]'\n",
        "DeviceCreator::getTypeIdByFbMemberIndex: Found base type: 0000000000000000-0/SNVT_lev_percent from Index: 1 "
        "with ProgName: 'nviLevel'\n",
        "DeviceCreator::getDeviceFromXifFile 5:\n",
        "DeviceCreator::InitCpsFromXIF: Add Dp with Index: 6\n",
        "DeviceCreator::getTypeIdByCpMemberIndex: Index: 49 Pid: '8000010102810401', type: '_maxSendTime'\n",
        "DeviceCreator::getTypeIdByCpMemberIndex: Found ProgrammaticName: 'nciMaxSendT' from Dptype: "
        "'0000000000000000-0/SCPT_maxSendTime'\n",
        "DeviceCreator::getTypeIdByCpMemberIndex: Index: 0 Pid: '8000010102810401', type: 'NO Type found'\n",
        "DeviceCreator::getDeviceFromXifFile 6:\n",
        "DeviceCreator::getDeviceFromXifFile 7:\n",
    };
    // Each search starts where the last hit began, so the steps must appear in this order, while
    // other log lines may stand between them. The position is not moved past the hit, which works
    // because no two steps in the list are equal; a repeated step would be met by a single line.
    size_t at = 0;
    for (const std::string& step : steps) {
        const size_t found = text.find("DEBUG - " + step, at);
        ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << step << "\n" << text;
        at = found;
    }
}

// A missing path and a path that is a folder fail in the same way. Unlike the search by program
// id, a failed build from a path does not add the virtual block either, so the device stays as
// empty as before.
TEST(DeviceCreatorXif, FileThatCannotBeOpenedLeavesTheDeviceAlone)
{
    DeviceCreator creator(nullptr, nullptr, nullptr, false);
    Device device;
    EXPECT_FALSE(creator.getDeviceFromXifFile(device, builderXif("missing.xif")));
    EXPECT_FALSE(creator.getDeviceFromXifFile(device, builderResFolder()));
    EXPECT_TRUE(device.getFb().empty());
    EXPECT_FALSE(device.hasExtension());
    EXPECT_EQ(device.getMeta()->getProgramId(), "");
}

// The return value tells that the file could be opened, not that it was read to its end: a file
// that stops with a fault still gives a device with what was read up to there.
TEST(DeviceCreatorXif, EveryFixtureBuildsWhatItsReaderRead)
{
    // Reader fixtures (many stop with a fault) and builder fixtures, with and without
    // types: each builds, has its virtual block, and every item is complete.
    std::vector<std::string> paths;
    for (const std::string& name : kest::testing::allXifFixtures()) paths.push_back(kest::testing::xifFixture(name));
    // huge_numbers.xif is left out because it builds thousands of items; it has a test of its own
    // with exact limits.
    for (const auto& entry : fs::directory_iterator(builderResFolder() + "/type/dev/LON"))
        if (entry.path().filename() != "huge_numbers.xif") paths.push_back(entry.path().string());
    // Guards against a wrong folder or an empty list, with which the loop below would pass without
    // checking anything.
    ASSERT_GT(paths.size(), 50u);
    // One manager serves the whole loop, so types loaded for one file are also there when the next
    // one is built.
    auto types = builderTypes();
    for (const std::string& path : paths) {
        // The cast gives both list entries the same pointer type; with a bare nullptr the list
        // would have no common element type to deduce.
        for (kest::nvdefs::TypeManager* manager : {types.get(), static_cast<kest::nvdefs::TypeManager*>(nullptr)}) {
            SCOPED_TRACE(path + (manager ? " typed" : " untyped"));
            // Folder and scope are given in both rounds, so unlike buildUntyped only the manager
            // and the array indexes in keys change here.
            DeviceCreator creator(manager, builderResFolder().c_str(), "fb", manager != nullptr);
            Device device;
            LogCapture quiet(Logger::ERROR);
            EXPECT_TRUE(creator.getDeviceFromXifFile(device, path));
            const DeviceFb* virtualFb = fbOf(device, DeviceCreator::str_virtualFbLabel);
            ASSERT_NE(nullptr, virtualFb);
            EXPECT_EQ(virtualFb->getMeta().getHandle(), DeviceCreator::s_VIRTUAL_FUNCTIONBLOCK_INDEX);
            for (const auto& fb : device.getFb()) {
                ASSERT_NE(nullptr, fb.second);
                // For a block, key and label must be the same text. Data points are not held to
                // this, as their keys may come from a member name or carry a suffix.
                EXPECT_EQ(kest::testing::textOr(fb.second->getMeta().getLabel()), fb.first);
                for (const auto& dp : fb.second->getDp()) {
                    ASSERT_NE(nullptr, dp.second);
                    EXPECT_TRUE(dp.second->getCfg().hasValueType());
                    // Holds even without a default, because the builder then puts in a value made
                    // from zero bytes.
                    EXPECT_TRUE(dp.second->getDat().hasValue());
                    EXPECT_TRUE(dp.second->getDat().hasLastUpdate());
                }
            }
        }
    }
}

// The cache of found files is static and would carry results from one test to the next. It is
// cleared before a test, so that the test really searches, and after it, so that nothing is left
// for others.
class DeviceCreatorSearch : public testing::Test {
protected:
    void SetUp() override { Util::_cache.clear(); }
    void TearDown() override { Util::_cache.clear(); }
};

// Searching by id and building from the path must lead to the same device. The id is written with
// colons here but appears in the log as plain hex digits.
TEST_F(DeviceCreatorSearch, ByProgramIdBuildsTheFileFound)
{
    auto types = builderTypes();
    DeviceCreator creator(types.get(), builderResFolder().c_str(), "fb", true);
    Device device;
    LogCapture log(Logger::INFO);
    EXPECT_TRUE(creator.getDeviceFromXIF(device, ProgId("80:00:01:01:02:81:04:01")));
    // The text is taken before buildTyped below opens a capture of its own.
    const std::string text = log.text();
    EXPECT_NE(text.find("INFO  - DeviceCreator::GetDeviceFromXIF: ProgId: '8000010102810401'\n"), std::string::npos);
    // Four blocks: NodeObject, Lamp[0], Lamp[1] and the virtual block.
    EXPECT_NE(text.find("INFO  - DeviceCreator::GetDeviceFromXIF: ProgId: '8000010102810401' Created FBs: 4\n"),
              std::string::npos)
        << text;
    auto fromFile = buildTyped("lamp.xif");
    EXPECT_EQ(summary(device, false), summary(fromFile->device, false));
}

// A failed search returns false but still leaves a usable device with the virtual block, so
// callers must look at the result and not at whether the device has blocks.
TEST_F(DeviceCreatorSearch, WithoutAFileOnlyTheVirtualBlockIsAdded)
{
    auto types = builderTypes();
    DeviceCreator creator(types.get(), builderResFolder().c_str(), "fb", true);
    {
        // an all-zero id is not searched for
        Device device;
        LogCapture quiet(Logger::WARN);
        EXPECT_FALSE(creator.getDeviceFromXIF(device, ProgId()));
        EXPECT_EQ(keysOf(device), std::vector<std::string>{DeviceCreator::str_virtualFbLabel});
        // A search leaves an entry in the cache even if it finds nothing, so an empty cache shows
        // that none took place.
        EXPECT_TRUE(Util::_cache.empty());
    }
    // Two searches for an id without file look at the folder once.
    const ProgId unknown("80:00:01:01:02:81:04:7F");
    LogCapture log(Logger::DEBUG);
    for (int round = 0; round < 2; ++round) {
        // A new device in each round, so the virtual block found below was added by this call and
        // not by the one before.
        Device device;
        EXPECT_FALSE(creator.getDeviceFromXIF(device, unknown));
        EXPECT_EQ(keysOf(device), std::vector<std::string>{DeviceCreator::str_virtualFbLabel});
        const DeviceFb::Meta& meta = device.getFb().find(DeviceCreator::str_virtualFbLabel)->second->getMeta();
        EXPECT_EQ(meta.getType(), "/~/type/fb/LON/0000000000000000-0/VirtualFb");
        EXPECT_EQ(kest::testing::textOr(meta.getDescription()), "Virtual Functional Block");
        EXPECT_EQ(meta.getHandle(), -2);
        // The id that was searched for is not written to the device; the program id stays empty
        // when no file was read.
        EXPECT_EQ(device.getMeta()->getProgramId(), "");
    }
    const std::string text = log.text();
    // The message with the empty path comes once for two calls: the second gets the failed result
    // from the cache. The line counted next comes twice, since the building itself is repeated.
    EXPECT_EQ(LogCapture::count(text, "[fileimport::Util::getXIFFile] Found XIF file: '' for ProgramId: 800001010281047F"),
              1u)
        << text;
    EXPECT_EQ(LogCapture::count(text, "DeviceCreator::GetDeviceFromXIF: ProgId: '800001010281047F' Created FBs: 1\n"),
              2u);
}

// A null and an empty scope both fall back to "app", and a null folder reads back as an empty
// string. These prefixes are the ones seen at the start of the block types in the summaries above.
TEST(DeviceCreatorTypePrefix, FollowsTheTypeScope)
{
    EXPECT_EQ(DeviceCreator(nullptr, nullptr, nullptr, false).getTypePrefix(), "/~/type/app/LON/");
    EXPECT_EQ(DeviceCreator(nullptr, nullptr, "", false).getTypePrefix(), "/~/type/app/LON/");
    EXPECT_EQ(DeviceCreator(nullptr, nullptr, "fb", false).getTypePrefix(), "/~/type/fb/LON/");
    EXPECT_EQ(DeviceCreator(nullptr, "/res", nullptr, false).getResDir(), "/res");
    EXPECT_EQ(DeviceCreator(nullptr, nullptr, nullptr, false).getResDir(), "");
}

// Worked through: the bytes 00 0A are 10, which scaled by 0.1 gives 1.0, and 00 14 is 20 and gives
// 2.0. The plain type reads 12 34 as 4660 and 01 00 as 256. SCPT_location shows that an item with
// a type can still end up with hex text.
TEST(DeviceCreatorXif, TypedDefaultsAndValuesAreDecodedByTheirTypes)
{
    // Big-endian NVVAL and value-file bytes through the property types (scaled by 0.1, or
    // plain); values without default decode zero bytes; items without type keep hex.
    struct Case {
        const char* file;
        const char* fb;
        const char* key;
        const char* defaultValue; // null: none
        const char* value;
    };
    // In file_cps.xif, nciFbSendT and SCPT_minSendTime both lie at offset 2 of the same value
    // file, which is why both give 2.0.
    const Case cases[] = {
        {"lamp.xif", "NodeObject", "nviRequest", nullptr, R"({"value":0.0,"state":0})"},
        {"lamp.xif", "NodeObject", "nvoStatus", nullptr, "0"},
        {"lamp.xif", "Lamp[0]", "nciMaxSendT", "1.0", "1.0"},
        {"lamp.xif", "Lamp[0]", "nciFbSendT", "2.0", "2.0"},
        {"lamp.xif", "Lamp[1]", "nviLevel", nullptr, "0.0"},
        {"lamp.xif", "Lamp[1]", "nciMinSendT", nullptr, "0.0"},
        {"lamp.xif", "VirtualFb", "nvoPlain", nullptr, R"("00 00 00")"},
        {"lamp.xif", "VirtualFb", "nciLocation", R"("41 42 43 00 00 00")", R"("41 42 43 00 00 00")"},
        {"lamp.xif", "VirtualFb", "nciDevConfig", "4660", "4660"},
        {"file_cps.xif", "Lamp", "nciMaxSendT", "1.0", "1.0"},
        {"file_cps.xif", "Lamp", "nciFbSendT", "2.0", "2.0"},
        {"file_cps.xif", "VirtualFb", "SCPT_location", R"("41 42 43 44 45 46")", R"("41 42 43 44 45 46")"},
        {"file_cps.xif", "VirtualFb", "CP_3_4[0]", R"("01 02 03 04")", R"("01 02 03 04")"},
        {"file_cps.xif", "VirtualFb", "SCPT_minSendTime", "2.0", "2.0"},
        {"valve.xif", "Valve", "nviValvePos", nullptr, "0.0"},
        {"valve.xif", "Valve", "nciValveConfig", "256", "256"},
    };
    // Devices by file name, so that a file named in several cases is built just once; lamp.xif
    // alone serves nine of them.
    std::map<std::string, std::unique_ptr<Built>> built;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.fb + "/" + c.key);
        // A reference to the slot in the map, which is created empty on first access; the next
        // line fills it, and later cases find it filled.
        std::unique_ptr<Built>& template_ = built[c.file];
        if (!template_) template_ = buildTyped(c.file);
        const DeviceDp* dp = dpOf(template_->device, c.fb, c.key);
        ASSERT_NE(nullptr, dp);
        const kest::json::Value* defaultValue = dp->getCfg().getDefault();
        EXPECT_EQ(defaultValue ? defaultValue->stringify() : "<none>", c.defaultValue ? c.defaultValue : "<none>");
        ASSERT_NE(nullptr, dp->getDat().getValue());
        EXPECT_EQ(dp->getDat().getValue()->stringify(), c.value);
    }
}

// Decoding has hex text as its fallback, so bytes are kept readable instead of being lost when
// there is no usable type. The step is called directly through TestCreator, without a file.
TEST(DeviceCreatorXif, BytesATypeCannotDecodeStayHex)
{
    auto types = builderTypes();
    TestCreator creator(types.get(), builderResFolder().c_str(), "fb", true);
    const kest::nvdefs::TypeId switchType = types->getTypeIdByIndex("", kest::nvdefs::RT_NvType, 95);
    // Without this check a missing type would slip into the fallback, and the next expectation
    // would fail with a misleading message.
    ASSERT_TRUE(static_cast<bool>(switchType));
    const uint8_t bytes[] = {0xC8, 0x01, 0x7F};
    // 0xC8 is 200, which comes out as 100.0, so this field counts in halves; 0x01 is the state.
    // The length 2 keeps the third byte out.
    EXPECT_EQ(creator.decodeValue(switchType, bytes, 2).stringify(), R"({"value":100.0,"state":1})");
    // a type the manager does not know
    const kest::nvdefs::TypeId unknown(kest::nvdefs::RT_NvType, "", "_unknown");
    EXPECT_EQ(creator.decodeValue(unknown, bytes, 3).stringify(), R"("C8 01 7F")");
    // An empty type id takes the same way as an unknown one, so callers need not check for a type
    // before they decode.
    EXPECT_EQ(creator.decodeValue(kest::nvdefs::TypeId(), bytes, 3).stringify(), R"("C8 01 7F")");
    // The type id is valid, but without a manager there is nothing to decode it with. Again only
    // as many bytes appear as the length says: two, not three.
    TestCreator untyped(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(untyped.decodeValue(switchType, bytes, 2).stringify(), R"("C8 01")");
}
