// Data points: the value function, value types and status flags, default values,
// what they report to the host, forwarding, and the threshold that keeps unchanged
// values from the host.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/DeviceImpl.h"
#include "kest/driver/DpImpl.h"
#include "kest/schema/fragment/Connection.h"
#include "kest/schema/fragment/Forward.h"
#include "kest/schema/fragment/dp/Dat.h"
#include "kest/schema/fragment/dp/cfg/DriverDpCfg.h"

#include <cmath>

using namespace kest;
using namespace kest::testing;
using driver::Dp;
using driver::DpImpl;
using driver::Driver;
using schema::fragment::dp::cfg::DriverDpCfg;

namespace {

// This is handed by address to sendCurrentValue, which takes its member name as a pointer.
// ReportsToTheHost expects the whole value to be sent for it.
const std::string sEmptyText;

// ---------------------------------------------------------------- value function

struct Scaling {
    // The numbers are held as text so that a null pointer can mean "not set", which is a different
    // case from the text "0".
    const char* factor; // null: not set
    const char* offset;
    const char* host;   // the value the host sees (JSON)
    const char* bus;    // the value on the bus (JSON)
};

// Sets only the fields the row gives, so a missing factor stays distinct from a factor of 0.
// std::stod throws on text that is no number, so the rows must hold numeric text.
DriverDpCfg scalingCfg(const Scaling& s)
{
    DriverDpCfg cfg;
    if (s.factor) cfg.setFactor(std::stod(s.factor));
    if (s.offset) cfg.setOffset(std::stod(s.offset));
    return cfg;
}

TEST(DpValueFunction, ScalesBetweenBusAndHostBothWays)
{
    // Going up, the host value is bus * factor + offset: 4 * 2 + 3 = 11, and going down (11 - 3) /
    // 2 = 4. A factor of 0 counts as 1, so 10 with offset 5 becomes 15 and the way back never
    // divides by zero. Texts, booleans and null pass through unchanged. The expected text has a
    // fraction (11.0) where a calculation ran and none (10) where nothing was to be done.
    const Scaling cases[] = {
        {"2", "3", "11.0", "4"},       {"2", "3", "-1.0", "-2.0"},   {"0.5", nullptr, "5.0", "10"},
        {nullptr, "-273.15", "26.850000000000023", "300"},          {"0", "5", "15.0", "10"},
        {"1", "0", "10", "10"},        {nullptr, nullptr, "10", "10"}, {"2", "3", "\"text\"", "\"text\""},
        {"2", "3", "true", "true"},    {"2", "3", "null", "null"},    {"-4", "1", "-7.0", "2"},
    };
    for (const Scaling& s : cases) {
        const DriverDpCfg cfg = scalingCfg(s);
        json::Value up = parse(s.bus);
        DpImpl::applyFunction(up, cfg);
        EXPECT_EQ(parse(s.host), up) << s.bus << " up with " << (s.factor ? s.factor : "-") << "/"
                                     << (s.offset ? s.offset : "-") << ": " << up.stringify(0);
        json::Value down = parse(s.host);
        DpImpl::applyInverseFunction(down, cfg);
        // Numbers are compared as doubles on the way down, because the inverse may leave 4.0 where
        // the row says 4. Other kinds must match as they are.
        if (down.isNumber() || down.isInteger())
            EXPECT_DOUBLE_EQ(parse(s.bus).asDouble(), down.asDouble()) << s.host << " down";
        else
            EXPECT_EQ(parse(s.bus), down) << s.host << " down";
    }
}

TEST(DpValueFunction, ARoundTripGivesTheValueBack)
{
    DriverDpCfg cfg;
    cfg.setFactor(0.1);
    cfg.setOffset(-40.0);
    for (double x : {0.0, 1.0, 123.0, -5.5, 65535.0, 1e9}) {
        json::Value value(x);
        DpImpl::applyFunction(value, cfg);
        EXPECT_DOUBLE_EQ(0.1 * x - 40.0, value.asDouble());
        DpImpl::applyInverseFunction(value, cfg);
        // The division by 0.1 is not exact in binary, so the allowed error grows with the value:
        // 1e-9 for 0, but 1.0 for 1e9. The max keeps the tolerance from shrinking to zero at x =
        // 0.
        EXPECT_NEAR(x, value.asDouble(), 1e-9 * std::max(1.0, std::fabs(x)));
    }
}

TEST(DpValueFunction, WithoutCalculationTheValueStaysAndTheLogSaysSo)
{
    DriverDpCfg cfg;
    // Both fields are set, yet factor 1 with offset 0 changes no value, so it must be treated like
    // an empty configuration.
    cfg.setFactor(1.0);
    cfg.setOffset(0.0);
    json::Value value(10);
    // The capture has to exist before the call, and at TRACE level, or the message looked for
    // below would not be in it.
    LogCapture log(base::Logger::TRACE);
    DpImpl::applyFunction(value, cfg);
    EXPECT_NE(std::string::npos, log.text().find("[DpImpl::applyFunction] NO calculation present"));
    // Multiplying by the double 1.0 would have turned the integer 10 into 10.0, so an integer here
    // shows that the arithmetic was skipped.
    EXPECT_TRUE(value.isInteger()) << "not even turned into a number";
}

// ---------------------------------------------------------------- names and kinds

TEST(DpNames, StatusAndValueTypeTexts)
{
    // The order follows the numeric values 0 to 5 of DpStatus, as the loop casts the index to the
    // enum. A status inserted in the middle of the enum would shift these texts.
    const char* const statuses[] = {"offline", "invalid", "type-mismatch", "unknown", "alarm", "error"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(statuses[i], Dp::toString(static_cast<Dp::DpStatus>(i)));
    // Values just outside the enum, 6 and -1, must give an empty text and not read past a table.
    EXPECT_EQ("", Dp::toString(static_cast<Dp::DpStatus>(6)));
    EXPECT_EQ("", Dp::toString(static_cast<Dp::DpStatus>(-1)));
    const char* const types[] = {"boolean", "integer", "number", "string", "array", "object", "/~/type/value/rawHex"};
    // Kinds count from 1, hence the kind - 1 as index. 0 is kept for types that have no JSON kind,
    // so the conversion is checked in both directions only for 1 to 7.
    for (int kind = 1; kind <= 7; ++kind) {
        EXPECT_EQ(kind, Dp::fromTypeString(types[kind - 1]));
        EXPECT_EQ(types[kind - 1], Dp::toJsonString(kind));
    }
    // The match is exact and minds upper and lower case: "Number" gives 0 although "number" has a
    // kind.
    for (const char* other : {"", "any", "/~/type/value/any", "Number", "/~/type/test/byte"})
        EXPECT_EQ(0, Dp::fromTypeString(other)) << other;
    EXPECT_EQ("", Dp::toJsonString(0));
    EXPECT_EQ("", Dp::toJsonString(8));
}

// ---------------------------------------------------------------- data points of a device

class DpTest : public FieldFixture {
protected:
    // A new data point "d" of block "f" on a new device (the first is /~/5).
    Dp* make(const std::string& cfg, const std::string& dat = "{}")
    {
        // cfg and dat are pasted in as they are, so both must be complete JSON. Each call uses a
        // fresh device, so no status or value carries over between the cases of a loop. Tests that
        // name /~/5 rely on their data point being the first one made.
        putDevice(++_lastId, R"({"f":{"dp":{"d":{"cfg":)" + cfg + R"(,"dat":)" + dat + "}}}}");
        return dp(_lastId, "f", "d");
    }
    // Raised before use, so the first device gets 5. The test framework builds a new fixture for
    // each test, which starts the count again.
    int _lastId = 4;
};

TEST_F(DpTest, TypeMismatchFollowsTheValueKind)
{
    struct Case {
        const char* valueType;
        const char* value;
        bool mismatch;
    };
    // An integer fits "number", but 1.5 does not fit "integer", and null does not clash with
    // "string". A type of the bus such as /~/type/test/byte has no JSON kind to compare with, so
    // the text "x" raises no flag there.
    const Case cases[] = {
        {"number", "1", false},       {"number", "1.5", false},    {"integer", "1.5", true},
        {"string", "\"a\"", false},   {"string", "1", true},       {"boolean", "true", false},
        {"object", "[]", true},       {"array", "[]", false},      {"/~/type/value/rawHex", "\"00\"", false},
        {"any", "{}", true},          {"string", "null", false},   {"/~/type/test/byte", "\"x\"", false},
    };
    for (const Case& c : cases) {
        Dp* d = make(std::string(R"({"type":"/~/type/dpCfg","valueType":")") + c.valueType + "\"}");
        d->checkDpType(parse(c.value));
        const auto& status = d->dat()->getStatus();
        EXPECT_EQ(c.mismatch, status.find("type-mismatch") != status.end()) << c.valueType << " " << c.value;
    }
    // A raw value for a text type fits.
    Dp* d = make(R"({"type":"/~/type/dpCfg","valueType":"string"})");
    // JSON has no form for raw bytes, so the value starts as hex text and is then turned into a
    // buffer. After that it is no longer a JSON string, yet it must not raise the mismatch flag.
    json::Value raw = parse("\"0a\"");
    raw.convertToBuffer();
    d->checkDpType(raw);
    EXPECT_TRUE(d->dat()->getStatus().empty());
}

TEST_F(DpTest, AStatusThatHoldsAlreadyChangesNothing)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg"})");
    // Committing first settles the changes from making the device, so a changed flag seen later
    // can only come from the status calls.
    driver->commit();
    // Lowering a flag that is not up is no change, and neither is raising a flag without a name.
    // Both return false and leave the device unmarked.
    EXPECT_FALSE(d->setStatus(Dp::DpStatus_Alarm, false));
    EXPECT_FALSE(d->setStatus("", true));
    EXPECT_FALSE(driver->getDevice(5)->getCfgChanged());
    // A real change returns true and has two side effects: it asks for a read of the data point
    // and marks the device's configuration as changed.
    EXPECT_TRUE(d->setStatus(Dp::DpStatus_Alarm, true));
    EXPECT_TRUE(d->getReadRequested());
    EXPECT_TRUE(driver->getDevice(5)->getCfgChanged());
    // The text "alarm" and DpStatus_Alarm name the same flag, so raising it by text after the enum
    // call changes nothing.
    EXPECT_FALSE(d->setStatus("alarm", true));
    EXPECT_TRUE(d->setStatus(Dp::DpStatus_Error, true));
    d->clearStatus();
    EXPECT_TRUE(d->dat()->getStatus().empty());
    // Flags the host gave are cleared when the data point is made.
    putDevice(6, R"({"f":{"dp":{"d":{"cfg":{"type":"/~/type/dpCfg"},"dat":{"status":{"alarm":true,"error":true}}}}}})");
    EXPECT_TRUE(dp(6, "f", "d")->dat()->getStatus().empty());
}

TEST_F(DpTest, CheckValueAsksTheBusOnlyForItsOwnTypes)
{
    struct Case {
        const char* valueType;
        const char* value;
        const char* requested;
        bool accepted;
    };
    // For "number" and the two "any" types the value is accepted without a look at its kind, so
    // even the text "x" passes. The byte type takes 3 and refuses "x". A requested type takes the
    // place of the configured one, which is why the same "x" passes when rawHex is asked for.
    const Case cases[] = {
        {"number", "\"x\"", "", true},
        {"any", "1", "", true},
        {"/~/type/value/any", "1", "", true},
        {"/~/type/test/byte", "\"x\"", "", false},
        {"/~/type/test/byte", "3", "", true},
        {"/~/type/test/byte", "\"x\"", "/~/type/value/rawHex", true},
    };
    bus->convert = true;
    for (const Case& c : cases) {
        Dp* d = make(std::string(R"({"type":"/~/type/dpCfg","valueType":")") + c.valueType + "\"}");
        const json::Value value = parse(c.value);
        EXPECT_EQ(c.accepted, d->checkValue(&value, c.requested)) << c.valueType << " " << c.value;
    }
    Dp* d = make(R"({"type":"/~/type/dpCfg","valueType":"/~/type/test/byte"})");
    // With a type that the bus has to judge, a null value pointer is refused.
    EXPECT_FALSE(d->checkValue(nullptr, ""));
}

TEST_F(DpTest, DefaultValuesAndTheZeroBytesOfAProperty)
{
    // A default fills in only for a missing value. The second data point already holds 2, so its
    // default of 5 is ignored.
    Dp* given = make(R"({"type":"/~/type/dpCfg","default":{"a":1}})");
    EXPECT_EQ("{\"a\":1}", given->getCurrentValue().stringify(0));
    Dp* kept = make(R"({"type":"/~/type/dpCfg","default":5})", R"({"value":2})");
    EXPECT_EQ("2", kept->getCurrentValue().stringify(0));

    bus->convert = true;
    // This configuration type has no default here, but its length of 2 makes a start value of two
    // zero bytes, converted to the value type. With length 0 there are no bytes to convert and the
    // value stays null.
    Dp* property = make(R"({"type":"/~/type/cpCfg","valueType":"number","length":2})");
    EXPECT_EQ("0.0", property->getCurrentValue().stringify(0)) << "what the interface makes of two zero bytes";
    Dp* noLength = make(R"({"type":"/~/type/cpCfg","valueType":"number","length":0})");
    EXPECT_TRUE(noLength->getCurrentValue().isNull());

    // A length set by code outside what a document can carry: none below 1, a cut above.
    struct Case {
        int32_t length;
        bool value;
        bool warned;
    };
    // 1 << 30 is 1073741824 and is cut to 65535 with a warning. 65535 itself is the largest length
    // kept, so it gives a value without a warning, and -5 gives neither.
    for (const Case& c : {Case{-5, false, false}, Case{1 << 30, true, true}, Case{65535, true, false}}) {
        property->cfgChangeable()->setLength(c.length);
        // A value that is already there wins over a default, so it has to be cleared or
        // checkDefaultValue would leave the value of the previous pass in place.
        property->datChangeable()->clearValue();
        // A new capture for each pass keeps the warning of the oversized length from being found
        // again in the pass with 65535.
        LogCapture log(base::Logger::WARN);
        property->checkDefaultValue();
        EXPECT_EQ(c.value, !property->getCurrentValue().isNull()) << c.length;
        EXPECT_EQ(c.warned, log.text().find("length 1073741824 cut to 65535") != std::string::npos) << c.length;
    }
}

TEST_F(DpTest, ReportsToTheHost)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg","valueType":"number"})", R"({"value":{"x":1}})");
    // The member names are named locals because sendCurrentValue takes pointers to them and the
    // lambdas run later, in the loop.
    const std::string x = "x";
    const std::string none = "y";
    struct Case {
        const char* name;
        std::function<void()> send;
        std::string line;
    };
    // A member that the value holds goes out as PUT and one it lacks as DELETE, so the host drops
    // it too. The last two calls send only in interface mode 1, and an empty line here means that
    // nothing may be sent.
    const Case cases[] = {
        {"member", [&] { d->sendCurrentValue(&x, "", false); }, "PUT /~/5/fb/f/dp/d/dat/value/x 1"},
        {"missing member", [&] { d->sendCurrentValue(&none, "", false); }, "DELETE /~/5/fb/f/dp/d/dat/value/y"},
        {"whole value", [&] { d->sendCurrentValue(&sEmptyText, "", false); }, "PUT /~/5/fb/f/dp/d/dat/value {\"x\":1}"},
        {"cfg outside mode 1", [&] { d->sendCfgAsRestResponse(true); }, ""},
        {"invalid outside mode 1", [&] { d->sendValueInvalid(nullptr); }, ""},
    };
    for (const Case& c : cases) {
        c.send();
        std::vector<std::string> lines = sent();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        // This has to be an ASSERT, since lines[0] would be read out of range if nothing had been
        // sent.
        ASSERT_EQ(1u, lines.size()) << c.name;
        EXPECT_EQ(c.line, lines[0]) << c.name;
    }
    // A refused report is logged and changes nothing.
    router.setRefuse(true);
    LogCapture log(base::Logger::WARN);
    EXPECT_FALSE(d->sendDat(""));
    EXPECT_NE(std::string::npos, log.text().find("[Dp::sendDat] failed to send to master process: /~/5/fb/f/dp/d/dat"));
    router.setRefuse(false);
}

TEST_F(DpTest, AValueTypeForAPartOfTheValueIsNamedInAWellFormedWarning)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg"})", R"({"value":{"x":1}})");
    const std::string x = "x";
    LogCapture log(base::Logger::WARN);
    // The value type cannot be applied to a single member, but the member is still sent, so the
    // call returns true and only a warning tells of it.
    EXPECT_TRUE(d->sendCurrentValue(&x, "/~/type/value/rawHex", true));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[Dp::sendCurrentValue] value type '/~/type/value/rawHex'")) << text;
    // A percent sign left in the text would mean a format placeholder that was never filled in.
    EXPECT_EQ(std::string::npos, text.find('%')) << text;
}

TEST_F(DpTest, ReadsAskedWithValueTypesAreAnsweredInEach)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg","valueType":"number"})", R"({"value":3})");
    // The value type in the header is remembered at the data point, and the read is passed on to
    // the bus. The answer in that type goes out only with propagateCurrentValue below.
    host("GET", "/~/5/fb/f/dp/d/dat", "", R"("headers":{"X-kest":{"valueType":"integer"}})");
    EXPECT_EQ(std::vector<std::string>{"read " + std::to_string(d->getRID())}, bus->take());
    EXPECT_EQ(1u, d->getRequestedValueTypes().count("integer"));
    EXPECT_TRUE(d->getReadRequested());
    // The base bus answers at once: the stamped value went out with the device's commit.
    std::vector<std::string> read = sent();
    ASSERT_EQ(1u, read.size());
    // Only the start is compared, because lastUpdate holds a time that differs from run to run.
    EXPECT_EQ(0u, read[0].find("PUT /~/5/fb/f/dp/d/dat {\"status\":{},\"lastUpdate\":")) << read[0];
    // One report goes out for each requested type, here "integer", followed by a plain one without
    // a type, which makes two. Afterwards the requested types and the read flag are both cleared,
    // so a later change is not answered in the old types.
    d->propagateCurrentValue(nullptr);
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"valueType\":\"integer\"")) << lines[0];
    EXPECT_EQ(std::string::npos, lines[1].find("valueType")) << lines[1];
    EXPECT_TRUE(d->getRequestedValueTypes().empty());
    EXPECT_FALSE(d->getReadRequested());
}

TEST_F(DpTest, InInterfaceModeOneTheConfigurationAndRefusalsGoOut)
{
    // The mode is switched before the data point is made. Without it the configuration and the
    // refused value would not go out, as ReportsToTheHost shows.
    corvex();
    Dp* d = make(R"({"type":"/~/type/dpCfg","label":"L"})");
    host("GET", "/~/5/fb/f/dp/d/cfg");
    // The messages themselves are taken here, not their text lines, because getPersistDB is a
    // property of the request. The vector owns them, so the cfg pointer below is good only as long
    // as it lives.
    std::vector<std::unique_ptr<base::Message>> messages = router.take();
    ASSERT_EQ(1u, messages.size());
    auto* cfg = static_cast<rest::RestRequest*>(messages[0].get());
    EXPECT_EQ(0u, CapturingRouter::line(cfg).find("PUT /~/5/fb/f/dp/d/cfg {\"type\":\"/~/type/dpCfg\",")) << CapturingRouter::line(cfg);
    EXPECT_FALSE(cfg->getPersistDB()) << "an answer to a read";
    const json::Value value(4);
    d->sendValueInvalid(&value);
    // The refused value 4 goes out under dat with nothing but the value, without status or time.
    EXPECT_EQ(std::vector<std::string>{"PUT /~/5/fb/f/dp/d/dat {\"value\":4}"}, sent());
}

namespace {

// A channel whose scan the test switches on and off.
class ScanningChannel : public driver::Channel {
public:
    // The name passed in is ignored, so one switch decides for whatever is asked about.
    bool isScanning(const std::string&) override { return scanning; }
    bool scanning = false;
};

} // namespace

TEST_F(DpTest, PollsWaitWhileTheChannelScansButHostReadsDoNot)
{
    auto* channel = new ScanningChannel();
    // The factory returns this same object on each call, so the test must create only one channel.
    // The pointer is kept to switch the scan later and is not deleted here.
    fieldDriver->makeChannel = [channel] { return channel; };
    // The channel comes before the device, whose link names /~/21. The check of getChannel below
    // confirms that the device found it.
    host("PUT", "/~/21", docText(kChannelType, 21));
    host("PUT", "/~/7",
         docText(kDeviceType, 7, R"("link":{"channel":"/~/21"})",
                 R"("fb":{"f":{"dp":{"d":{"cfg":{"type":"/~/type/dpCfg","valueType":"number"}}}}})"));
    Dp* d = dp(7, "f", "d");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(channel, d->getChannel());
    // Empties the record of bus calls, so reads caused by making the device are not counted as
    // polls.
    bus->take();
    const std::string read = "read " + std::to_string(d->getRID());
    channel->scanning = true;
    {
        LogCapture log(base::Logger::DEBUG);
        // The first argument tells a poll (true) from a read the host asked for (false). Only
        // polls give way to a running scan.
        d->getValueFromBus(true, 0, nullptr);
        EXPECT_TRUE(bus->take().empty()) << "the poll is skipped";
        EXPECT_NE(std::string::npos,
                  log.text().find("[Dp::getValueFromBus] CURRENTLY SCANNING ON THIS CHANNEL - IGNORING POLL REQUEST"));
    }
    d->getValueFromBus(false, 0, nullptr);
    EXPECT_EQ(std::vector<std::string>{read}, bus->take()) << "the host's read goes on";
    channel->scanning = false;
    // The same poll as before now reaches the bus, which shows that the scan alone held it back.
    d->getValueFromBus(true, 0, nullptr);
    EXPECT_EQ(std::vector<std::string>{read}, bus->take());
}

TEST_F(DpTest, NamesAndAddresses)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg","label":"L","handle":12})");
    EXPECT_EQ("/~/5/fb/f/dp/d", d->getUri().toString());
    const std::string sub = "/dat/value";
    // The sub path is appended to the data point's own address, and a null pointer gives that
    // address alone.
    EXPECT_EQ("/~/5/fb/f/dp/d/dat/value", d->calculateUri(&sub).toString());
    EXPECT_EQ("/~/5/fb/f/dp/d", d->calculateUri(nullptr).toString());
    EXPECT_EQ("//L", d->getReadableName());
    EXPECT_EQ(12, d->getHandle());
    EXPECT_EQ("null", d->getAddressStr());
    // A data point that belongs to no device must still answer: handle -1, empty texts and a null
    // value. Raising a status returns false. Its address text is empty, whereas a configured data
    // point without an address gives "null".
    Dp loose;
    EXPECT_EQ(-1, loose.getHandle());
    EXPECT_EQ("", loose.getAddressStr());
    EXPECT_TRUE(loose.getUri().isEmpty());
    EXPECT_TRUE(loose.getCurrentValue().isNull());
    EXPECT_TRUE(loose.isBusDp());
    EXPECT_FALSE(loose.setStatus(Dp::DpStatus_Alarm, true));
}

TEST_F(DpTest, PendingActionsRiseAndReset)
{
    Dp d;
    struct Step {
        bool raise;
        Dp::PendingAction action;
        Dp::PendingAction after;
    };
    // The steps share one data point, so their order matters. Actions rank None, Read, Write,
    // ReadWrite, and setting one only ever raises the level: Read after Write leaves Write. A
    // reset for a lower action than the pending one does nothing, so finishing a read cannot drop
    // a waiting write.
    const Step steps[] = {
        {true, Dp::PendingAction_Read, Dp::PendingAction_Read},
        {true, Dp::PendingAction_Write, Dp::PendingAction_Write},
        {true, Dp::PendingAction_Read, Dp::PendingAction_Write},
        {false, Dp::PendingAction_Read, Dp::PendingAction_Write},
        {true, Dp::PendingAction_ReadWrite, Dp::PendingAction_ReadWrite},
        {false, Dp::PendingAction_Write, Dp::PendingAction_ReadWrite},
        {false, Dp::PendingAction_ReadWrite, Dp::PendingAction_None},
    };
    for (const Step& s : steps) {
        if (s.raise)
            d.setPendingAction(s.action);
        else
            d.resetPendingAction(s.action);
        EXPECT_EQ(s.after, d.getPendingAction());
    }
}

TEST_F(DpTest, RawValuesAreKeptAsBytes)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg","valueType":"/~/type/value/rawHex"})", R"({"value":"0a0B"})");
    // The four hex digits become the two bytes 0a and 0b. This is an ASSERT because asBuffer on
    // the next line needs a buffer.
    ASSERT_TRUE(d->getCurrentValue().isBuffer());
    EXPECT_EQ(2u, d->getCurrentValue().asBuffer().getSize());
    driver->commit();
    EXPECT_TRUE(sent().empty()) << "the form a value is kept in is no change";
}

TEST_F(DpTest, ValuesConvertIntoAskedTypes)
{
    driver->setDriverFlag(Driver::DF_EnableFormatting, true);
    bus->convert = true;
    Dp* d = make(R"({"type":"/~/type/dpCfg","valueType":"/~/type/test/byte"})", R"({"value":42})");
    struct Case {
        const char* type;
        bool ok;
        const char* value;
    };
    // The byte 42 is 2A in hex and 42.0 as a number. There is no conversion to "string", so that
    // call returns false and the value stays 42.
    const Case cases[] = {
        {"/~/type/test/byte", true, "42"},
        {"/~/type/value/rawHex", true, "\"2A\""},
        {"number", true, "42.0"},
        {"string", false, "42"},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, so a conversion never starts from the result of the one
        // before.
        schema::fragment::dp::Dat dat(*d->dat());
        EXPECT_EQ(c.ok, d->convertValue(dat, c.type)) << c.type;
        // The copy carries the asked type even when the conversion failed, so callers must go by
        // the returned flag and not by the type.
        EXPECT_EQ(c.type, *dat.getValueType());
        EXPECT_EQ(c.value, dat.getValue()->stringify(0)) << c.type;
    }
    // Written to the bus as its bytes.
    host("PUT", "/~/5/fb/f/dp/d/dat/value", "7");
    EXPECT_EQ(std::vector<std::string>{"write " + std::to_string(d->getRID()) + " \"07\""}, bus->take());
}

TEST_F(DpTest, AWriteReachesTheBusInTheBusScale)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg","factor":0.5,"offset":10})", R"({"value":1})");
    host("PUT", "/~/5/fb/f/dp/d/dat/value", "20");
    // The inverse function gives (20 - 10) / 0.5 = 20.0. The fraction shows that it ran, since the
    // host wrote the integer 20.
    EXPECT_EQ(std::vector<std::string>{"write " + std::to_string(d->getRID()) + " 20.0"}, bus->take());
    EXPECT_EQ("20", d->getCurrentValue().stringify(0)) << "the host's value stays as it was written";
}

TEST_F(DpTest, ForwardingTargetsAreStoredUnderTheirSource)
{
    putDevice(5, R"({"f":{"dp":{"d":{"cfg":{"type":"/~/type/dpCfg"}},"e":{"cfg":{"type":"/~/type/dpCfg"}}}}})");
    Dp* d = dp(5, "f", "d");
    Dp* e = dp(5, "f", "e");
    auto* target = new schema::fragment::forward::target::Complex();
    // P_DRIVER together with a connection that has no type of its own lets the driver fill in its
    // type, which is checked below.
    target->setPropagate(schema::fragment::forward::target::Complex::P_DRIVER);
    target->addConnection();
    // With false as second argument the entry is kept under /dat/value, with true it would be
    // under /dat. The same sub path is added to the address of e to form the inner key.
    EXPECT_TRUE(d->setConnection(*e, false, target));
    const auto& forward = d->cfg()->getForward();
    auto list = forward.find("/dat/value");
    ASSERT_TRUE(list != forward.end());
    auto stored = (*list->second)().find("/~/5/fb/f/dp/e/dat/value");
    ASSERT_TRUE(stored != (*list->second)().end());
    // The list holds targets of more than one class, so the cast also proves that the Complex one
    // was stored.
    auto* complex = dynamic_cast<schema::fragment::forward::target::Complex*>(stored->second);
    ASSERT_NE(nullptr, complex);
    EXPECT_EQ("/~/type/connection/test", complex->getConnection()->getType());
    // Replaced by a later target; no target stores nothing.
    EXPECT_TRUE(d->setConnection(*e, false, new schema::fragment::forward::target::Simple()));
    // The second target has the same source and destination, so it takes the place of the first
    // and the count stays at 1.
    EXPECT_EQ(1u, (*forward.find("/dat/value")->second)().size());
    EXPECT_TRUE(d->setConnection(*e, true, nullptr));
    // A null target still returns true, but not even an empty list is left under /dat.
    EXPECT_TRUE(forward.find("/dat") == forward.end());
}

TEST_F(DpTest, ConnectionTypesOfTheDriversKindAreCompleted)
{
    typedef schema::fragment::forward::target::Complex Complex;
    struct Case {
        Complex::E_Propagate propagate;
        const char* type; // null: the default connection
        const char* after;
    };
    // The type is filled in only for P_DRIVER, and only when it is empty or still the default. A
    // type chosen by the host is kept, and with P_TRUE the default stays as it is.
    const Case cases[] = {
        {Complex::P_DRIVER, nullptr, "/~/type/connection/test"},
        {Complex::P_DRIVER, "", "/~/type/connection/test"},
        {Complex::P_DRIVER, "/~/type/connection/other", "/~/type/connection/other"},
        {Complex::P_TRUE, nullptr, "/~/type/connection"},
    };
    driver::Device* device = putDevice(5);
    for (const Case& c : cases) {
        Complex target;
        target.setPropagate(c.propagate);
        target.addConnection();
        if (c.type) target.getConnection()->setType(c.type);
        device->getImpl()->completeConnectionType(target);
        EXPECT_EQ(c.after, target.getConnection()->getType()) << (c.type ? c.type : "(default)");
    }
}

// ---------------------------------------------------------------- threshold

TEST_F(DpTest, TheThresholdKeepsCloseValuesFromTheHost)
{
    struct Case {
        const char* threshold; // null: none configured
        const char* last;
        const char* now;
        bool tooSmall;
    };
    // From 10 to 11.5 is 1.5, below the threshold of 2.0, so the value is held back; from 10 to 12
    // reaches it and goes out. Texts have no distance and are held back only when equal. A
    // threshold of 0.0 lets even an equal value through, while no threshold at all still holds
    // back equal ones.
    const Case cases[] = {
        {"2.0", "10", "11.5", true}, {"2.0", "10", "12", false},    {"2.0", "\"a\"", "\"b\"", false},
        {"2.0", "\"a\"", "\"a\"", true}, {"0.0", "10", "10", false},  {nullptr, "10", "10", true},
        {nullptr, "10", "10.5", false},
    };
    for (const Case& c : cases) {
        std::string cfg = R"({"type":"/~/type/dpCfg")";
        if (c.threshold) cfg += std::string(R"(,"propagationThreshold":)") + c.threshold;
        Dp* d = make(cfg + "}", std::string(R"({"value":)") + c.last + "}");
        // This takes the current value as the last one reported, so it must run before setValue.
        // The other way round, the new value would be compared with itself.
        d->populateLastPropagatedValue();
        d->datChangeable()->setValue(parse(c.now));
        EXPECT_EQ(c.tooSmall, d->checkPropagationThreshold())
            << (c.threshold ? c.threshold : "none") << " " << c.last << " -> " << c.now;
    }
    // Without the minimum threshold every value counts.
    driver->setDriverFlag(Driver::DF_DisableMinPropagationThreshold, true);
    Dp* d = make(R"({"type":"/~/type/dpCfg"})", R"({"value":1})");
    d->populateLastPropagatedValue();
    EXPECT_FALSE(d->checkPropagationThreshold());
}

TEST_F(DpTest, ACommitReportsOnlyChangedOrAskedValues)
{
    Dp* d = make(R"({"type":"/~/type/dpCfg"})", R"({"value":1})");
    // sent() empties the list each time, so each count below covers only the commit just before
    // it.
    d->commit();
    EXPECT_EQ(1u, sent().size()) << "the first value";
    d->commit();
    EXPECT_TRUE(sent().empty()) << "unchanged";
    // The value is still 1, so only this request makes the next commit send it.
    d->setReadRequested(true);
    d->commit();
    EXPECT_EQ(1u, sent().size()) << "a read asked for it";
    d->datChangeable()->setValue(json::Value(2));
    d->commit();
    EXPECT_EQ(1u, sent().size());
    EXPECT_EQ("2", originValue(5, "f", "d"));
}

} // namespace
