// The LON data point on its own: its raw and JSON values, the value it starts with, the
// network's management mode, what an update carries over from the configuration it
// replaces, and network variables re-typed through their type property.

#include "LonBusTestSupport.h"

#include "OXA_driver/FileTransferContext.h"
#include "OXA_driver/HostDevice.h"
#include "OXA_driver/NeuronId.h"

#include "kest/LogCapture.h"
#include "kest/base/Buffer.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/json/Value.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/dp/DriverDpCfgBase.h"
#include "kest/util/BinaryUtils.h"
#include "nvdefs/TypeId.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverDevice;
using lon_driver::DriverDp;
using schema::fragment::dp::DriverDpCfgBase;

namespace {

// Neuron ID given to device 5 in most tests here. A test that puts a second device gives it
// another ID, so that the two stay distinct.
const std::string kA = "0A 00 00 00 00 01";
// The part between LON/ and the type name is a program ID of 16 hex digits, a dash and the scope.
// The standard types used here have an all-zero program ID and scope 0, while kFlow below has its
// own program ID and scope 3.
const std::string kPercent = "/~/type/value/LON/0000000000000000-0/SNVT_lev_percent";
const std::string kTypeProperty = "/~/type/value/LON/0000000000000000-0/SCPTnvType";
const std::string kFlow = "/~/type/value/LON/9FFFFF0000000000-3/UNVT_flow";
const std::string kRouterLt = "/~/type/dev/LON/RouterLt";

std::string hex(const base::Buffer& buffer) { return util::BinaryUtils::toString(buffer); }

// Parses hex text such as "05 80" into the bytes 0x05 and 0x80; hex() above turns bytes back into
// the same form for comparison.
base::Buffer bytes(const std::string& text)
{
    base::Buffer buffer;
    util::BinaryUtils::stringToBuffer(buffer, text, 0);
    return buffer;
}

class LonDataPoint : public LonBusFixture {
protected:
    void SetUp() override
    {
        LonBusFixture::SetUp();
        // Has to come after the base SetUp, which provides the driver, and before a device is put:
        // a data point takes its first value and its length from its type when it is created.
        driver->getTypeManager().setBaseDir(testData("OXA_driver/nvdefs"));
    }
    // Delivers a value to the data point as the bus read it.
    void fromBus(const driver::Dp& d, const std::string& json)
    {
        // The value travels through the driver's message queue like one from the bus, so nothing
        // has happened to the data point until drain() has worked the queue off.
        driver->getMessageQueue()->push(
            new driver::BusCallbackMessage_valueReceived(d.getRID(), true, new json::Value(parse(json)), false));
        drain();
    }
    // Puts the driver into its running state and then forgets what the router has recorded so far,
    // so that a test calling this sees only the messages that come afterwards.
    void initialiseDriver()
    {
        host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        drain();
        router.clear();
    }
};

// ---------------------------------------------------------------- raw and JSON values

TEST_F(LonDataPoint, ARouterTableReadsAsTheNumbersOfItsSetBits)
{
    // Device 5 has a block of the router table type, device 6 an ordinary one. The same "array"
    // value type on both shows that the block type decides whether bytes are read as a bit map;
    // "text" and "t4" show that the value type and the table's number count too.
    putDevice(5, lonAddress(kA),
              lonFb({{"t0", lonDp(0, 0, "array")}, {"t1", lonDp(1, 1, "array")}, {"t4", lonDp(4, 4, "array")},
                     {"text", lonDp(2, 2, "string")}},
                    DriverDp::str_routerTableFbType));
    putDevice(6, lonAddress("0A 00 00 00 00 02"), lonFb({{"a", lonDp(1, 1, "array")}}));
    // Bits count from the lowest bit of the first byte. "05 80" has bits 0 and 2 set in byte 0 and
    // bit 7 in byte 1, which is 8 + 7 = 15. "00 00 01 80" gives 2 * 8 + 0 = 16 and 3 * 8 + 7 = 31.
    // Where no bit map applies, the expected text is that of a plain buffer value.
    struct Case {
        int device;
        const char* dp;
        const char* raw;
        std::string json;
    } cases[] = {
        {5, "t1", "05 80", "[0,2,15]"},
        {5, "t0", "00 00 01 80", "[16,31]"},
        {5, "t0", "00", "[]"},
        // Only the four tables of a router are bit maps.
        {5, "t4", "05 80", json::Value(bytes("05 80")).stringify(0)},
        {5, "text", "12 34", json::Value(bytes("12 34")).stringify(0)},
        {6, "a", "12 34", json::Value(bytes("12 34")).stringify(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dp) + " " + c.raw);
        json::Value out;
        dp(c.device, c.dp)->bufferToJson(bytes(c.raw), out);
        EXPECT_EQ(c.json, out.stringify(0));
    }
    json::Value out;
    // One zero byte above reads as the empty list, but a buffer with no bytes at all stays a
    // buffer, so the two can be told apart.
    dp(5, "t1")->bufferToJson(base::Buffer(), out);
    EXPECT_TRUE(out.isBuffer()) << "an empty table is no list";
}

TEST_F(LonDataPoint, AValueBecomesTheRawBytesOfItsType)
{
    putDevice(5, lonAddress(kA),
              lonFb({{"pct", lonDp(0, 16, kPercent)}, {"hex", lonDp(1, 17, "/~/type/value/rawHex")},
                     {"unknown", lonDp(2, 18, "/~/type/value/LON/0000000000000000-0/SNVT_none")}}));
    // A device of the RouterLt type, whose block is also of the router table type. Its "subnets"
    // accepts a JSON list, whereas the list given to "hex" on device 5 is refused.
    putDevice(8, R"("uniqueId":"0A 00 00 00 00 10","address":{"routerSide":"Near"})",
              lonFb({{"subnets", lonDp(0, 0, "array")}}, DriverDp::str_routerTableFbType), kRouterLt);
    // 50.0 becomes 0x2710 = 10000, as the type counts in steps of 0.005 percent. A list of bit
    // numbers fills a table of 32 bytes, one bit for each number from 0 to 255: 0 and 2 give 0x05
    // in the first byte, 15 gives 0x80 in the second and 255 gives 0x80 in the last. Had the text
    // "3" counted, the first byte would be 0x0D.
    struct Case {
        int device;
        const char* dp;
        const char* json;
        bool converted;
        const char* raw;
    } cases[] = {
        {5, "pct", "50.0", true, "27 10"},
        {5, "pct", "\"text\"", false, ""},
        {5, "unknown", "1.0", false, ""},
        {5, "hex", "\"12 34\"", true, "12 34"},
        {5, "hex", "\"1234\"", true, "12 34"},
        {5, "hex", "17", false, ""},
        {5, "hex", "[1,2]", false, "" /* no router */},
        {8, "subnets", "[0,2,15]", true,
         "05 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // The same reading as the router's own tables: a fraction names its whole part's bit,
        // what is beyond 255, negative or no number names none.
        {8, "subnets", "[0.5,2.9,255,256,-1,\"3\"]", true,
         "05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dp) + " " + c.json);
        base::Buffer raw;
        ASSERT_EQ(c.converted, dp(c.device, c.dp)->convertToRaw(parse(c.json), raw));
        // For a refused value raw is left unchecked; the empty text in those rows is just a
        // filler.
        if (c.converted) {
            EXPECT_EQ(c.raw, hex(raw));
        }
    }
    // Raw bytes are taken as they are, whatever the type.
    base::Buffer raw;
    // Three bytes pass for a type of two, so this path neither scales the value nor holds it to
    // the length of the type.
    ASSERT_TRUE(dp(5, "pct")->convertToRaw(json::Value(bytes("01 02 03")), raw));
    EXPECT_EQ("01 02 03", hex(raw));
}

// ---------------------------------------------------------------- the first value

TEST_F(LonDataPoint, ANewDataPointStartsFromItsTypesZeroValue)
{
    // The six differ in what the type can offer: a known type, the same with a configured length,
    // one that a host value replaces below, a type that is not found, one without a size and no
    // type at all. The last three have no zero value to start from and stay null.
    putDevice(5, lonAddress(kA),
              lonFb({{"pct", lonDp(0, 16, kPercent)},
                     {"long", lonDp(1, 17, kPercent, R"("length":5)")},
                     {"given", lonDp(2, 18, kPercent)},
                     {"unknown", lonDp(3, 19, "/~/type/value/LON/0000000000000000-0/SNVT_none")},
                     {"empty", lonDp(4, 20, "/~/type/value/LON/0000000000000000-0/SNVT_state")},
                     {"none", lonDp(5, 21, "")}}));
    EXPECT_EQ("0.0", dp(5, "pct")->getCurrentValue().stringify(0));
    EXPECT_EQ(2, dp(5, "pct")->getLength()) << "the length of the type";
    EXPECT_EQ("0.0", dp(5, "long")->getCurrentValue().stringify(0));
    EXPECT_EQ(5, dp(5, "long")->getLength()) << "a configured length stays";
    EXPECT_TRUE(dp(5, "unknown")->getCurrentValue().isNull());
    EXPECT_TRUE(dp(5, "empty")->getCurrentValue().isNull()) << "a type of no size";
    EXPECT_TRUE(dp(5, "none")->getCurrentValue().isNull());

    // A value the host gave is kept, on creation and when the device is put again.
    host("PUT", datUrl(5, "given") + "/value", "12.5");
    drain();
    ASSERT_EQ("12.5", dp(5, "given")->getCurrentValue().stringify(0));
    // Configuration and value arrive in one document here, so the value is already there when the
    // data point is set up, and the zero value of the type must not replace 33.0.
    host("PUT", "/~/6", docText(kLonFieldType, 6, R"("link":{"channel":"/~/20"})",
                                R"("fb":{"f":{"meta":{"type":"/~/type/fb/test","handle":0},"dp":{"v":{"cfg":)" +
                                    lonDp(0, 16, kPercent) + R"(,"dat":{"value":33.0}}}}})"));
    drain();
    EXPECT_EQ("33.0", dp(6, "v")->getCurrentValue().stringify(0));
}

TEST_F(LonDataPoint, TheFirstValueIsNoSignOfLife)
{
    // The device is put with an empty block first, so that it can be set offline before the data
    // point exists. Creating both at once would leave no moment at which to see whether the first
    // value brings the device online.
    DriverDevice* device = putDevice(5, lonAddress(kA), lonFb({}));
    ASSERT_NE(nullptr, device);
    device->setOnline(false);
    host("PUT", "/~/5/fb/f", R"({"meta":{"type":"/~/type/fb/test","handle":0},"dp":{"pct":{"cfg":)" +
                                 lonDp(0, 16, kPercent) + "}}}");
    drain();
    ASSERT_NE(nullptr, dp(5, "pct"));
    EXPECT_EQ("0.0", dp(5, "pct")->getCurrentValue().stringify(0));
    EXPECT_FALSE(device->getOnline()) << "the device was not reached";
    EXPECT_EQ(0, dp(5, "pct")->getLastUpdate().tv_sec) << "nor read";
}

TEST_F(LonDataPoint, OnceTheDriverRunsTheFirstValueIsToldToTheHost)
{
    // This data point gets its first value before the driver runs, and initialiseDriver() then
    // clears the recorded lines. What is looked for below can therefore only stem from device 6,
    // put afterwards.
    putDevice(5, lonAddress(kA), lonFb({{"before", lonDp(0, 16, kPercent)}}));
    initialiseDriver();
    host("PUT", "/~/6", docText(kLonFieldType, 6, R"("link":{"channel":"/~/20"})",
                                "\"fb\":" + lonFb({{"after", lonDp(0, 16, kPercent)}})));
    drain();
    bool told = false;
    // The rfind with position 0 tests for a prefix, and the space after the URL keeps longer URLs
    // from matching. Each matching line sets the flag anew, so the last PUT of the data point
    // decides.
    for (const std::string& line : router.lines())
        if (line.rfind("PUT " + datUrl(6, "after") + " ", 0) == 0) told = line.find("\"value\":0.0") != std::string::npos;
    EXPECT_TRUE(told) << ::testing::PrintToString(router.lines());
}

// ---------------------------------------------------------------- management mode

TEST_F(LonDataPoint, TheNetworksModeTakesEveryDataPointOffNetOrIntoMaintenance)
{
    putDevice(5, lonAddress(kA), lonFb({{"a", lonDp(0, 16, kPercent)}}));
    putDevice(6, lonAddress("0A 00 00 00 00 02"), lonFb({{"b", lonDp(0, 16, kPercent)}}));
    // The two flags exclude each other, and each mode replaces the one before it. "onnet" stands
    // last, so both flags are clear again when the checks after the loop look at a device's own
    // state.
    struct Case {
        const char* mode;
        bool offnet;
        bool maintenance;
    } cases[] = {{"maintenance", false, true}, {"offnet", true, false}, {"onnet", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        host("PUT", "/~/70", docText("/~/type/network/LON", 70, std::string(R"("networkManagementMode":")") + c.mode + "\""));
        drain();
        for (DriverDp* d : {dp(5, "a"), dp(6, "b")}) {
            EXPECT_EQ(c.offnet, d->isOffnet());
            EXPECT_EQ(c.maintenance, d->isMaintenance());
        }
    }
    // A device that cannot take traffic puts its own data points in maintenance.
    putDevice(7, "", lonFb({{"c", lonDp(0, 16, kPercent)}}));
    EXPECT_TRUE(dp(7, "c")->isMaintenance()) << "no Neuron ID";
    EXPECT_FALSE(dp(5, "a")->isMaintenance());
    // A data point without a device, and so without a network to ask, has to answer both questions
    // with false.
    DriverDp alone;
    EXPECT_FALSE(alone.isMaintenance());
    EXPECT_FALSE(alone.isOffnet());
}

// ---------------------------------------------------------------- updates

// The configuration an update replaces, as the framework hands it over.
std::unique_ptr<schema::fragment::DeviceDp> previous(const std::string& cfg)
{
    // The caller owns the result. In the form *previous(...) it lives until the end of the full
    // expression, which covers the call it is passed to.
    return std::unique_ptr<schema::fragment::DeviceDp>(document<schema::fragment::DeviceDp>(R"({"cfg":)" + cfg + "}"));
}

TEST_F(LonDataPoint, AnUpdateKeepsTheHandleAndDirectionOfVariablesThatKeepTheirPlace)
{
    // Without a dynamicType the old handle wins, 3 over 5, unless it is -1, as in the last row,
    // where 7 stands. The old direction wins as well, unless either side is "inout": then the new
    // one stands. For "dynamic" and "changeable" variables the new direction stands and so does
    // their own handle 6; the dynamic one that comes with -1 takes over the old 3.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        int handle;
        DriverDpCfgBase::E_Direction direction;
    } cases[] = {
        {"static", R"({"type":"/~/type/dpCfg","direction":"in","handle":3,"address":16})",
         R"({"type":"/~/type/dpCfg","direction":"out","handle":5,"address":16})", 3, DriverDpCfgBase::DIR_IN},
        {"input and output stay", R"({"type":"/~/type/dpCfg","direction":"in","handle":3,"address":16})",
         R"({"type":"/~/type/dpCfg","direction":"inout","handle":3,"address":16})", 3, DriverDpCfgBase::DIR_INOUT},
        {"to input and output", R"({"type":"/~/type/dpCfg","direction":"inout","handle":3,"address":16})",
         R"({"type":"/~/type/dpCfg","direction":"out","handle":3,"address":16})", 3, DriverDpCfgBase::DIR_OUT},
        {"property", R"({"type":"/~/type/cpCfg","direction":"out","handle":4,"address":16})",
         R"({"type":"/~/type/cpCfg","direction":"in","handle":-1,"address":16})", 4, DriverDpCfgBase::DIR_OUT},
        {"dynamic takes the old handle",
         R"({"type":"/~/type/dpCfg","direction":"in","handle":3,"address":16,"dynamicType":"dynamic"})",
         R"({"type":"/~/type/dpCfg","direction":"out","handle":-1,"address":16,"dynamicType":"dynamic"})", 3,
         DriverDpCfgBase::DIR_OUT},
        {"dynamic keeps its own",
         R"({"type":"/~/type/dpCfg","direction":"in","handle":3,"address":16,"dynamicType":"dynamic"})",
         R"({"type":"/~/type/dpCfg","direction":"out","handle":6,"address":16,"dynamicType":"dynamic"})", 6,
         DriverDpCfgBase::DIR_OUT},
        {"changeable keeps its own",
         R"({"type":"/~/type/dpCfg","direction":"in","handle":3,"address":16,"dynamicType":"changeable"})",
         R"({"type":"/~/type/dpCfg","direction":"out","handle":6,"address":16,"dynamicType":"changeable"})", 6,
         DriverDpCfgBase::DIR_OUT},
        {"no old handle", R"({"type":"/~/type/dpCfg","direction":"out","handle":-1,"address":16})",
         R"({"type":"/~/type/dpCfg","direction":"in","handle":7,"address":16})", 7, DriverDpCfgBase::DIR_OUT},
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids run from 11 to 18 and also serve as the last byte of the Neuron ID. Read as hex,
        // two decimal digits are one valid byte, so each row gets a device with an ID of its own.
        ++id;
        putDevice(id, lonAddress("0A 00 00 00 01 " + std::to_string(id)), lonFb({{"a", c.after}}));
        DriverDp* a = dp(id, "a");
        ASSERT_NE(nullptr, a);
        // Creation gave it a handle; an update's configuration reaches inheritProperties as put,
        // before onUpdate hands out one.
        if (c.after.find(R"("handle":-1)") != std::string::npos) a->cfgChangeable()->setHandle(-1);
        a->inheritProperties(*previous(c.before));
        EXPECT_EQ(c.handle, a->getHandle());
        EXPECT_EQ(c.direction, a->cfg()->getDirection());
    }
}

TEST_F(LonDataPoint, AnUpdateComparesTheSelectorsOfVariablesOnly)
{
    // The handles 0 and 1 are what the log prints as "Dp Index". The address of "a" is its
    // selector, that of "cp" a place in a file. Both differ from the configuration they replace,
    // so a missing line for "cp" does not come from equal addresses.
    putDevice(5, lonAddress(kA),
              lonFb({{"a", lonDp(0, 17, kPercent)},
                     {"cp", R"({"type":"/~/type/cpCfg","handle":1,"address":{"fileIndex":1,"fileOffset":2}})"}}));
    // Starts after the device is put, which keeps the messages of its creation out of the text
    // searched below.
    LogCapture log;
    dp(5, "a")->inheritProperties(*previous(lonDp(0, 16, kPercent)));
    dp(5, "cp")->inheritProperties(
        *previous(R"({"type":"/~/type/cpCfg","handle":1,"address":{"fileIndex":1,"fileOffset":0}})"));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos,
              text.find("DriverDp::inheritProperties, Dp Index: 0, NewSelector: 17, OldSelector: 16"));
    EXPECT_EQ(std::string::npos, text.find("DriverDp::inheritProperties, Dp Index: 1")) << "a file property";
}

// ---------------------------------------------------------------- properties in files

TEST_F(LonDataPoint, AWrittenPropertyTellsItsFileWhatTheDeviceMustDoAfterwards)
{
    // Breaks off inside the address, so that each use adds its own file offset and then closes the
    // address, the configuration and the data point.
    const std::string cp = R"({"type":"/~/type/cpCfg","length":2,"address":{"fileIndex":1,"fileOffset":)";
    DriverDevice* device = putDevice(
        5, lonAddress(kA),
        R"({"f":{"meta":{"type":"/~/type/fb/test","handle":3},"dp":{"plain":{"cfg":)" + cp + R"(4}}},)" +
            R"("flagged":{"cfg":)" + cp + R"(2},"disableFb":true,"offlineDevice":true,"requireReset":true}},)" +
            R"("cleared":{"cfg":)" + cp + R"(6},"disableFb":false,"offlineDevice":false,"requireReset":false}}}}})");
    ASSERT_NE(nullptr, device);
    // A file the device does not declare takes nothing: no flags, no transfer.
    ASSERT_FALSE(dp(5, "flagged")->requestFileWrite());
    // Without the second argument findFileTransfer only looks. With true, as in the next line, it
    // creates the context, so the case of the missing file has to be tested before that.
    ASSERT_EQ(nullptr, device->findFileTransfer(1));
    lon_driver::FileTransferContext* context = device->findFileTransfer(1, true);
    ASSERT_NE(nullptr, context);
    // All three properties share the context of file 1, and what "flagged" sets there stays for
    // the checks after its write. The two that must leave it untouched therefore go first.
    // "cleared" shows that a flag present but false counts like an absent one.
    for (const char* name : {"plain", "cleared"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(dp(5, name)->requestFileWrite());
        EXPECT_TRUE(context->disableFbs.empty());
        EXPECT_FALSE(context->offlineDevice);
        EXPECT_FALSE(context->resetDevice);
    }
    ASSERT_TRUE(dp(5, "flagged")->requestFileWrite());
    EXPECT_EQ(std::set<int32_t>{3}, context->disableFbs) << "the block's index";
    EXPECT_TRUE(context->offlineDevice);
    EXPECT_TRUE(context->resetDevice);
    EXPECT_EQ(driver::Dp::PendingAction_Write, dp(5, "flagged")->getPendingAction());
    // A read waits for the write.
    const size_t asked = device->getRecordedCalls().fileTransfers.size();
    // The write requested above is still pending, so the read is refused; the unchanged number of
    // recorded transfers shows that it did not reach the device either.
    EXPECT_FALSE(dp(5, "flagged")->requestFileRead());
    EXPECT_EQ(asked, device->getRecordedCalls().fileTransfers.size());
    // As the refused read left no record, the last one is still the write of "flagged", with the
    // file index, offset and length from its configuration.
    const auto& last = device->getRecordedCalls().fileTransfers.back();
    EXPECT_EQ(1, last.direction);
    EXPECT_EQ(1, last.fileIndex);
    EXPECT_EQ(2, last.offset);
    EXPECT_EQ(2, last.length);
}

// ---------------------------------------------------------------- type property

class LonTypeProperty : public LonDataPoint {
protected:
    // One variable and three properties that could re-type it. "nciType" has both the type
    // property's value type and the relation to the variable, "nciLoose" lacks the relation and
    // "nciOther" the value type, so each of those two shows that one half is not enough.
    void SetUp() override
    {
        LonDataPoint::SetUp();
        putDevice(5, lonAddress(kA),
                  lonFb({{"nvoFlow", lonDp(2, 18, kPercent)},
                         {"nciType", R"({"type":"/~/type/cpCfg","handle":3,"address":19,"valueType":")" +
                                         kTypeProperty + R"(","relatesTo":"nvoFlow"})"},
                         {"nciLoose", R"({"type":"/~/type/cpCfg","handle":4,"address":20,"valueType":")" +
                                          kTypeProperty + R"("})"},
                         {"nciOther", R"({"type":"/~/type/cpCfg","handle":5,"address":21,"valueType":")" + kPercent +
                                          R"(","relatesTo":"nvoFlow"})"}}));
    }
    std::string flowType() { return dp(5, "nvoFlow")->getValueType(); }
};

TEST_F(LonTypeProperty, TheVariableTakesTheTypeItsPropertyNames)
{
    // The program ID without its spaces and the scope form "9FFFFF0000000000-3", the part of the
    // URI before the type name, and index 5 picks UNVT_flow there. The length follows the type,
    // from 2 bytes to 3.
    fromBus(*dp(5, "nciType"),
            R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})");
    EXPECT_EQ(kFlow, flowType());
    EXPECT_EQ(3, dp(5, "nvoFlow")->getLength());
    // A standard type, from the standard set.
    fromBus(*dp(5, "nciType"),
            R"({"type_program_ID":"00 00 00 00 00 00 00 00","type_scope":0,"type_index":51,"type_category":"NVT_CAT_FLOAT"})");
    EXPECT_EQ("/~/type/value/LON/0000000000000000-0/SNVT_count_f", flowType());
    EXPECT_EQ(4, dp(5, "nvoFlow")->getLength());
}

TEST_F(LonTypeProperty, AValueTheHostWritesRetypesTheVariableToo)
{
    // Puts the value in place directly and then calls the hook by hand, so no bus message is
    // involved and the re-typing has to work from the stored value.
    DriverDp* property = dp(5, "nciType");
    property->datChangeable()->setValue(parse(
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})"));
    // What the framework runs once a written value is in place.
    property->afterUpdateDat(false);
    EXPECT_EQ(kFlow, flowType());
}

TEST_F(LonTypeProperty, WhatNamesNoTypeLeavesTheVariableAlone)
{
    // A value that does name a type. It is used after the loop, where a failure to re-type must
    // come from the property and not from the value.
    const std::string flow =
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})";
    // Each object differs from the valid one above in a single field; the last entry is no object
    // at all. 4294967301 is 2^32 + 5: cut down to 32 bits it would be 5 and name UNVT_flow, so the
    // index must be checked at its full width.
    const char* values[] = {
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":"NVT_CAT_NUL"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":"NVT_CAT_INITIAL"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":"3","type_index":5,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":9,"type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":5,"type_category":1})",
        // No such type: the variable keeps the one it has.
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":6,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":3,"type_index":4294967301,"type_category":"NVT_CAT_VALUE"})",
        // The program id and scope name a folder of type files: nothing else may.
        R"({"type_program_ID":"../9FFFFF0000000000","type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00/..","type_scope":3,"type_index":5,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":7,"type_index":5,"type_category":"NVT_CAT_VALUE"})",
        R"({"type_program_ID":"9F FF FF 00 00 00 00 00","type_scope":-1,"type_index":5,"type_category":"NVT_CAT_VALUE"})",
        R"("9F FF FF 00 00 00 00 00")",
    };
    // Nothing resets the variable between the values, so one that re-typed it would make the later
    // rounds fail too; the first trace reported names the culprit.
    for (const char* value : values) {
        SCOPED_TRACE(value);
        fromBus(*dp(5, "nciType"), value);
        EXPECT_EQ(kPercent, flowType());
        EXPECT_EQ(2, dp(5, "nvoFlow")->getLength());
    }
    // A property without its variable, or of another type, changes nothing either.
    fromBus(*dp(5, "nciLoose"), flow);
    fromBus(*dp(5, "nciOther"), flow);
    EXPECT_EQ(kPercent, flowType());
    EXPECT_EQ(nullptr, dp(5, "nciLoose")->getRelatedDp());
    // Although "nciOther" names the variable in relatesTo, it has no related data point, because
    // its value type is not the type property's.
    EXPECT_EQ(nullptr, dp(5, "nciOther")->getRelatedDp());
    // The same value through the proper property finds the variable. This has to follow the check
    // of the type above, since it re-types the variable.
    fromBus(*dp(5, "nciType"), flow);
    EXPECT_EQ(dp(5, "nvoFlow"), dp(5, "nciType")->getRelatedDp());
    EXPECT_FALSE(dp(5, "nvoFlow")->updateValueType(true)) << "a variable has no type property";
}

TEST_F(LonTypeProperty, ANewTypeReplacesAnEqualOneOnlyWhenForced)
{
    DriverDp* flow = dp(5, "nvoFlow");
    auto& types = driver->getTypeManager();
    const nvdefs::TypeId type = types.toTypeId(kFlow);
    flow->setNewType(type, false);
    EXPECT_EQ(3, flow->getLength());
    // The same type again, unforced: a length set since stays.
    flow->cfgChangeable()->setLength(9);
    flow->setNewType(type, false);
    EXPECT_EQ(9, flow->getLength());
    flow->setNewType(type, true);
    EXPECT_EQ(3, flow->getLength());
    // A type the manager does not know: the URI, and the length as it was.
    flow->setNewType(types.toTypeId("/~/type/value/LON/9FFFFF0000000000-3/UNVT_none"), false);
    EXPECT_EQ("/~/type/value/LON/9FFFFF0000000000-3/UNVT_none", flow->getValueType());
    EXPECT_EQ(3, flow->getLength());
}

} // namespace

// ---------------------------------------------------------------- internal devices

namespace {

using lon_driver::HostDevice;

// Gives device 7 a host device of its own inside the simulated network, so the tests can compare
// the driver's data points with the network variables that really exist in that host device.
class LonInternalDataPoint : public LonSimFixture {
protected:
    // The unique ID, the host device and the handle in the metadata of device 7 must all use this
    // one index to mean the same device.
    static constexpr int kIndex = 9;

    void SetUp() override
    {
        LonSimFixture::SetUp();
        driver->getTypeManager().setBaseDir(testData("OXA_driver/nvdefs"));
        startNetwork();
        host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
        drain();
        giveUniqueId(kIndex, 0x0100000030ull);
        // Static variables 0 to 5 (4 of changeable length), room for dynamic ones from 6 to 11.
        auto owned = std::make_unique<HostDevice>(kIndex, channel.get(), testData("OXA_driver/host_device.xif").c_str());
        // Kept before the ownership moves to device 7 at the end of this method. The plain pointer
        // is valid for as long as that device keeps the application.
        hostDevice = owned.get();
        ASSERT_EQ(lonstack::LT_NO_ERROR, hostDevice->getRegistrationResult());
        cacheLocalHost();
        // Built from the ID the registered host device reports for itself, so that the driver's
        // device 7 and the host device agree on it.
        _meta = R"("uniqueId":")" + lon_driver::NeuronId(hostDevice->getOwnUniqueId()).toString() +
                R"(","interface":"LON1","link":{"channel":"/~/20","host":"/~/40"},"handle":)" + std::to_string(kIndex);
        DriverDevice* device = putDevice(7, _meta, lonFb({}));
        ASSERT_NE(nullptr, device);
        // The test runs the host device itself: a start would stop it.
        dropScheduledStarts();
        device->setInternalApp(std::move(owned));
    }
    // The block's data points as the host puts them; the device itself goes on running.
    void putDps(const std::vector<std::pair<std::string, std::string>>& dps)
    {
        // The prefix {"f": has 5 characters and the closing brace is one more, hence the start at
        // 5 and the length less 6. The PUT replaces the whole block, so a data point left out of
        // the list is removed.
        const std::string fb = lonFb(dps);
        // {"f":{...}} without its outer key.
        host("PUT", "/~/7/fb/f", fb.substr(5, fb.size() - 6));
        drain();
    }
    // The handle is also the index at which the host device creates the variable. There is no
    // address, and the text is a configuration for putDps or previous.
    static std::string dynamicDp(const char* direction, int handle, int length)
    {
        return std::string(R"({"type":"/~/type/dpCfg","dynamicType":"dynamic","direction":")") + direction +
               R"(","handle":)" + std::to_string(handle) + R"(,"length":)" + std::to_string(length) + "}";
    }
    const lonstack::NdNetworkVariable* nv(int index) { return hostDevice->getNv(index); }
    // The device reports its variables' changes in their order: once a new one at the index
    // has its data point, what came before has been handled.
    bool reportsHandled(int index)
    {
        const std::string name = "sentinel" + std::to_string(index);
        // The index must be free, and it stays taken afterwards. A result other than 0 means that
        // nothing was created, so there would be no report to wait for.
        if (hostDevice->createNv(index, 1, 0, name.c_str(), false) != 0) return false;
        // A variable that did not come from a put data point shows up in the virtual block, not in
        // "f".
        return pumpUntil([&] { return dp(7, name, DriverDevice::virtualFbName) != nullptr; });
    }

    HostDevice* hostDevice = nullptr;
    std::string _meta;
};

TEST_F(LonInternalDataPoint, DynamicVariablesComeAndGoWithTheirDataPoints)
{
    // Has 38 characters, more than the 30 the variable keeps: its name ends in "AndO".
    const std::string longName = "nvoAVeryLongNameThatGoesOnAndOnForEver";
    // Indexes 9 and 10 lie in the range for dynamic variables too, so their staying empty comes
    // from the kind of data point and not from a lack of room.
    putDps({{"nvoDyn", dynamicDp("out", 6, 2)},
            {"nviDyn", dynamicDp("in", 7, 1)},
            {longName, dynamicDp("inout", 8, 1)},
            {"nviStatic", R"({"type":"/~/type/dpCfg","direction":"in","handle":9,"length":2})"},
            {"cp", R"({"type":"/~/type/cpCfg","handle":10,"length":2,"address":30})"}});
    ASSERT_NE(nullptr, nv(6));
    EXPECT_EQ("nvoDyn", nv(6)->getName());
    EXPECT_TRUE(nv(6)->getIsOutput());
    EXPECT_EQ(2, nv(6)->getDefinedLength());
    ASSERT_NE(nullptr, nv(7));
    EXPECT_FALSE(nv(7)->getIsOutput());
    ASSERT_NE(nullptr, nv(8));
    EXPECT_EQ(longName.substr(0, 30), nv(8)->getName());
    EXPECT_TRUE(nv(8)->getIsOutput()) << "input and output";
    EXPECT_EQ(nullptr, nv(9)) << "a static variable is the device's own";
    EXPECT_EQ(nullptr, nv(10)) << "a property";

    // A new length makes the variable again; the report of the old one's end takes neither
    // the new one nor the data point.
    putDps({{"nvoDyn", dynamicDp("out", 6, 6)}, {"nviDyn", dynamicDp("in", 7, 1)}, {longName, dynamicDp("inout", 8, 1)}});
    // Without this wait the checks below could pass before the report about the removed variable
    // has been handled, and so miss a data point taken away by it. Index 10 is used since nothing
    // occupies it.
    ASSERT_TRUE(reportsHandled(10));
    EXPECT_NE(nullptr, dp(7, "nvoDyn"));
    EXPECT_NE(nullptr, dp(7, "nviDyn"));
    ASSERT_NE(nullptr, nv(6));
    EXPECT_EQ(6, nv(6)->getDefinedLength());
    // A new handle moves it.
    auto* moved = dp(7, "nviDyn");
    auto old = previous(dynamicDp("in", 7, 1));
    // Goes through the steps of an update by hand. Being dynamic, the data point keeps its own 11
    // against the old 7, and createDynamicNv then has to remove the variable at 7 as well as
    // create the one at 11. Index 10 is held by the sentinel.
    moved->cfgChangeable()->setHandle(11);
    moved->inheritProperties(*old);
    moved->createDynamicNv();
    EXPECT_EQ(nullptr, nv(7));
    ASSERT_NE(nullptr, nv(11));
    EXPECT_EQ("nviDyn", nv(11)->getName());

    // Gone with the data point.
    putDps({{"nvoDyn", dynamicDp("out", 6, 6)}});
    EXPECT_NE(nullptr, nv(6));
    // The variable is gone from the index it was moved to, so the removal goes by the current
    // handle and not by the one the data point was created with.
    EXPECT_EQ(nullptr, nv(11));
    EXPECT_EQ(nullptr, nv(8));
    for (int index = 0; index <= 5; ++index) EXPECT_NE(nullptr, nv(index)) << "the static variables stay";
}

TEST_F(LonInternalDataPoint, TheInternalVariableFollowsANewType)
{
    // The handles choose the variables of the host device: 0 has a fixed length, 4 a changeable
    // one.
    putDps({{"nviFlags", lonDp(0, 16, kPercent)}, {"nvoText", lonDp(4, 17, kPercent)}});
    auto& types = driver->getTypeManager();
    DriverDp* text = dp(7, "nvoText");
    ASSERT_NE(nullptr, text);
    text->setNewType(types.toTypeId(kFlow), false);
    // Index 0 stands for no standard type, yet the length still follows the type to 3 bytes.
    EXPECT_EQ(0, nv(4)->getStandardTypeIndex()) << "a type of a manufacturer's own";
    EXPECT_EQ(3, nv(4)->getCurLength());
    text->setNewType(types.toTypeId("/~/type/value/LON/0000000000000000-0/SNVT_count_f"), false);
    EXPECT_EQ(51, nv(4)->getStandardTypeIndex());
    EXPECT_EQ(4, nv(4)->getCurLength());
    // A variable of fixed length takes the type only.
    dp(7, "nviFlags")->setNewType(types.toTypeId("/~/type/value/LON/0000000000000000-0/SNVT_count_f"), false);
    // The standard type index becomes 51 as for variable 4, but the length stays 1 although the
    // type takes 4 bytes.
    EXPECT_EQ(51, nv(0)->getStandardTypeIndex());
    EXPECT_EQ(1, nv(0)->getCurLength());
}

} // namespace
