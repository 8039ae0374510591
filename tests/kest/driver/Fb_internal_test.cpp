// Function blocks: their data points through the host's fragments, values written
// by the host, values set by code, the notifications of application blocks, and the
// fragments that outlive the data points still using them.

#include "kest/driver/FieldTestSupport.h"

#include "kest/base/MessageQueue.h"
#include "kest/driver/AppMessage.h"
#include "kest/driver/RestError.h"
#include "kest/schema/fragment/dp/Dat.h"

using namespace kest;
using namespace kest::testing;
using driver::Driver;
using driver::RestError;

namespace {

// An application block that records what it hears.
class ListeningFb : public driver::Fb {
public:
    // The value is stored as JSON text, so a number 3 set on "a" is recorded as "a=3", while a
    // string would keep its quotes.
    void onDpDatUpdate(const std::string& id, driver::Dp& dp) override
    {
        dat.push_back(id + "=" + dp.getCurrentValue().stringify(0));
    }
    void onDpCfgUpdate(const std::string& id, driver::Dp&) override { cfg.push_back(id); }
    std::vector<std::string> dat;
    std::vector<std::string> cfg;
};

// A data point that reads its configuration in its hooks, as a plug-in keeping an
// index of handles does: a fragment freed under it shows.
class ReadingDp : public driver::Dp {
public:
    void beforeUpdate() override
    {
        // The handle is fetched through the fragment pointer on each call, so the hook touches
        // whatever memory the data point refers to at that moment. The sum is not compared with
        // anything; the read itself is the point.
        seen += getCfg()->getCfg().getHandle();
        Dp::beforeUpdate();
    }
    void onDelete() override { seen += getCfg()->getCfg().getHandle(); }
    void onUpdate() override { seen += getCfg()->getCfg().getHandle(); }
    int64_t seen = 0;
};

class FbTest : public FieldFixture {
protected:
    // The block is looked up anew on each call, so a test that has replaced it gets the present
    // one. The device must exist, because the result of getDevice is dereferenced unchecked.
    driver::Fb* fb(int device = 5) { return driver->getDevice(device)->getFbByName("f"); }
    // Gives JSON text rather than the bare value: a number 3 reads as 3, but a string x reads as
    // "x" with its quotes. The data point must exist.
    std::string value(const char* name) { return dp(5, "f", name)->getCurrentValue().stringify(0); }
    // Runs the application messages waiting in the driver's queue.
    void runQueue()
    {
        base::MessageQueue* queue = driver->getMessageQueue();
        // The size is asked again on each round, so messages posted while another is processed run
        // in the same call. A test that wants to see the state before delivery has to look before
        // calling this.
        while (queue->getSize() > 0) {
            // The popped message belongs to the caller; the unique_ptr frees it after processing.
            std::unique_ptr<base::Message> message(queue->pop());
            if (message) process(*message);
        }
    }
};

TEST_F(FbTest, APutOfAWholeCfgKeepsTheValue)
{
    putDevice(5);
    host("PUT", "/~/5/fb/f/dp/a/dat/value", "3");
    host("PUT", "/~/5/fb/f/dp/a/dat/status/alarm", "true");
    // Only "cfg" is addressed here, so its sibling "dat" has to survive as a whole: the checks
    // below look at the status as well as the value.
    host("PUT", "/~/5/fb/f/dp/a/cfg", R"({"type":"/~/type/dpCfg","valueType":"number","label":"new"})");
    driver::Dp* a = dp(5, "f", "a");
    EXPECT_EQ("new", *a->cfg()->getLabel());
    EXPECT_EQ("3", value("a")) << "the value stays";
    EXPECT_TRUE(a->dat()->getStatus().find("alarm") != a->dat()->getStatus().end());
    // The device's origin document is checked next to the live data point, since a put must leave
    // the two in agreement.
    EXPECT_EQ("3", originValue(5, "f", "a"));
    EXPECT_TRUE(driver::checkConstraints(driver->getDevice(5)));
    // A whole data point does replace the value.
    host("PUT", "/~/5/fb/f/dp/a", R"({"cfg":{"type":"/~/type/dpCfg"},"dat":{"value":8}})");
    EXPECT_EQ("8", value("a"));
    // The host made all these changes itself, so none of them is sent back to it. putDevice
    // emptied the router beforehand, which makes the empty list meaningful.
    EXPECT_TRUE(sent().empty());
}

TEST_F(FbTest, DataPointsComeAndGoWithTheCollection)
{
    putDevice(5);
    host("PUT", "/~/5/fb/f/dp/b", R"({"cfg":{"type":"/~/type/dpCfg"},"dat":{"value":"x"}})");
    ASSERT_NE(nullptr, dp(5, "f", "b"));
    EXPECT_EQ("\"x\"", value("b"));
    // A put of the whole map is a replacement by name: "a" is in the body and stays, "c" is new,
    // and "b" and "p" are missing from it and go.
    host("PUT", "/~/5/fb/f/dp", R"({"a":{"cfg":{"type":"/~/type/dpCfg"}},"c":{"cfg":{"type":"/~/type/cpCfg"}}})");
    EXPECT_EQ(nullptr, dp(5, "f", "b"));
    EXPECT_EQ(nullptr, dp(5, "f", "p"));
    ASSERT_NE(nullptr, dp(5, "f", "c"));
    EXPECT_TRUE(dp(5, "f", "c")->isCp());
    EXPECT_TRUE(driver::checkConstraints(driver->getDevice(5)));
    host("DELETE", "/~/5/fb/f/dp");
    // Both sides are checked, the live data points and the fragment behind them; the block itself
    // stays, with nothing in it.
    EXPECT_TRUE(fb()->getDps().empty());
    EXPECT_TRUE(fb()->getCfg()->getDp().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(FbTest, TheMetaOfABlockIsReplacedOrChangedButNotDeleted)
{
    putDevice(5);
    host("PUT", "/~/5/fb/f/meta", R"({"type":"/~/type/fb/test","description":"d"})");
    // The label "F" came with kOneFb and the new meta names none, so a merge would have left it in
    // place.
    EXPECT_FALSE(fb()->getCfg()->getMeta().hasLabel()) << "a whole meta replaces the old one";
    EXPECT_EQ("d", *fb()->getCfg()->getMeta().getDescription());
    host("DELETE", "/~/5/fb/f/meta/description");
    EXPECT_FALSE(fb()->getCfg()->getMeta().hasDescription());
    host("PUT", "/~/5/fb/f/meta/tag/a", "{}");
    EXPECT_EQ("{\"a\":true}", fb()->getCfg()->getMeta().getTag().stringify(0)) << "empty tag groups become leaves";
    EXPECT_TRUE(sent().empty());
    // Asked of the block itself, the whole meta is no fragment it deletes.
    auto request = kest::testing::request("DELETE", "/~/5/fb/f/meta");
    try {
        fb()->processRestDeleteFragment(*request);
        // Reached only if nothing was thrown; without it the test would pass when the block
        // accepted the delete.
        ADD_FAILURE() << "no error";
    } catch (const char* error) {
        // The error is thrown as a C string, hence the catch by const char* and the comparison by
        // text.
        EXPECT_STREQ(RestError::unexpectedUri, error);
    }
}

TEST_F(FbTest, AHostValueIsStoredStampedAndWrittenToTheBus)
{
    putDevice(5);
    driver::Dp* a = dp(5, "f", "a");
    host("PUT", "/~/5/fb/f/dp/a/dat/value", "4.5");
    EXPECT_EQ("4.5", value("a"));
    EXPECT_FALSE(a->dat()->getLastUpdate().empty());
    EXPECT_EQ("4.5", originValue(5, "f", "a"));
    // take() empties the record, so each check sees just the writes since the last one. That is
    // why the next put is expected to leave exactly one entry.
    EXPECT_EQ(std::vector<std::string>{"write " + std::to_string(a->getRID()) + " 4.5"}, bus->take());
    EXPECT_TRUE(sent().empty()) << "the host has it";
    // A whole "dat" is taken as it is, the lastUpdate stamped anew.
    host("PUT", "/~/5/fb/f/dp/a/dat", R"({"value":6,"lastUpdate":"then"})");
    EXPECT_EQ("6", value("a"));
    // The time the host sent along is not kept: "then" gives way to the driver's own stamp.
    EXPECT_NE("then", a->dat()->getLastUpdate());
    EXPECT_EQ(1u, bus->take().size());
    EXPECT_TRUE(sent().empty());
}

TEST_F(FbTest, InInterfaceModeOneAHostValueIsReportedBack)
{
    // The mode is set before the device arrives; corvex() and putDevice both clear the router, so
    // what is sent below stems from the value alone.
    corvex();
    putDevice(5);
    host("PUT", "/~/5/fb/f/dp/a/dat/value", "2");
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    // The time stamp in the middle differs from run to run, so the line is checked by its start
    // (found at position 0) and its end.
    EXPECT_EQ(0u, lines[0].find("PUT /~/5/fb/f/dp/a/dat {\"status\":{},\"lastUpdate\":\"")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"value\":2}")) << lines[0];
}

TEST_F(FbTest, ARefusedValueIsAnsweredAndTheCurrentOneReportedAgain)
{
    corvex();
    putDevice(5, R"({"f":{"dp":{"b":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/test/byte"},)"
                 R"("dat":{"value":1}}}}})");
    // With conversion on, the bus uses the rules of TestByteType, under which the text below has
    // no raw form.
    bus->convert = true;
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "\"text\"");
    // The messages are taken themselves, not as lines, because the status and the error of the
    // refused request are needed. The answer comes first, the report of the current value second.
    std::vector<std::unique_ptr<base::Message>> messages = router.take();
    ASSERT_EQ(2u, messages.size());
    auto* refused = static_cast<rest::RestRequest*>(messages[0].get());
    EXPECT_EQ(500, refused->getHttpStatus());
    EXPECT_EQ("invalid value", refused->getError());
    EXPECT_EQ("PUT /~/5/fb/f/dp/b/dat {\"value\":\"text\"}", CapturingRouter::line(refused));
    EXPECT_NE(std::string::npos, CapturingRouter::line(messages[1].get()).find("\"value\":1")) << "the value stays";
    EXPECT_EQ("1", value("b"));
    // The refused text got no as far as a write on the bus.
    EXPECT_TRUE(bus->take().empty());
    // A value the type takes goes through.
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "9");
    EXPECT_EQ("9", value("b"));
}

TEST_F(FbTest, RawBytesForATypedDataPointBecomeItsType)
{
    putDevice(5, R"({"f":{"dp":{"b":{"cfg":{"type":"/~/type/dpCfg","valueType":"/~/type/test/byte"},)"
                 R"("dat":{"value":1}}}}})");
    const std::string header = R"("headers":{"X-kest":{"valueType":"/~/type/value/rawHex"}})";
    // Without formatting the bytes cannot be read: the old value stays.
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "\"2a\"", header);
    EXPECT_EQ("1", value("b"));
    driver->setDriverFlag(Driver::DF_EnableFormatting, true);
    bus->convert = true;
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "\"2a\"", header);
    // Hexadecimal 2a is 2 * 16 + 10 = 42, stored as a number because the data point's own type
    // decides the form, not the type named in the header.
    EXPECT_EQ("42", value("b"));
    // Bytes the interface cannot read keep the old value too.
    bus->convert = false;
    host("PUT", "/~/5/fb/f/dp/b/dat/value", "\"ff\"", header);
    EXPECT_EQ("42", value("b"));
}

TEST_F(FbTest, ApplicationBlocksHearOfValuesOneStepLaterAndOfConfigurationsAtOnce)
{
    ListeningFb* listening = nullptr;
    // The factory has to be in place before putDevice creates the block. The test keeps only a
    // borrowed pointer to it.
    fieldDriver->makeFb = [&](driver::Device&, const std::string&) -> driver::Fb* {
        listening = new ListeningFb();
        return listening;
    };
    putDevice(5);
    ASSERT_NE(nullptr, listening);
    // Checked before the queue has run: configurations arrive during the put itself.
    EXPECT_EQ((std::vector<std::string>{"a", "p"}), listening->cfg);
    // The initial values 1 and 7 may have left messages; they are run and forgotten so that only
    // the next put counts.
    runQueue();
    listening->dat.clear();
    host("PUT", "/~/5/fb/f/dp/a/dat/value", "3");
    EXPECT_TRUE(listening->dat.empty()) << "not yet";
    runQueue();
    EXPECT_EQ(std::vector<std::string>{"a=3"}, listening->dat);
    // A value for a data point deleted meanwhile is dropped.
    host("PUT", "/~/5/fb/f/dp/a/dat/value", "4");
    // The message for the value 4 is still waiting when its data point goes, so delivery must cope
    // with a name that no longer leads anywhere.
    host("DELETE", "/~/5/fb/f/dp/a");
    listening->dat.clear();
    runQueue();
    EXPECT_TRUE(listening->dat.empty());
    // An output data point tells nobody.
    host("PUT", "/~/5/fb/f/dp/o", R"({"cfg":{"type":"/~/type/dpCfg","direction":"out"},"dat":{"value":1}})");
    runQueue();
    listening->dat.clear();
    host("PUT", "/~/5/fb/f/dp/o/dat/value", "2");
    runQueue();
    EXPECT_TRUE(listening->dat.empty());
}

TEST_F(FbTest, ValuesSetByCodeAreReportedUnlessEqual)
{
    putDevice(5, R"({"f":{"dp":{"s":{"cfg":{"type":"/~/type/dpCfg"},"dat":{"value":{"x":1,"y":2}}}}}})");
    driver::Fb* f = fb();
    json::Value same = parse(R"({"x":1,"y":2})");
    // Equality is judged by content: a separate object with the same members counts as no change.
    f->setDpValueObj("s", same, nullptr, true);
    EXPECT_TRUE(sent().empty());
    json::Value member(5);
    const std::string path = "x";
    f->setDpValueObj("s", member, &path, true);
    EXPECT_TRUE(member.isNull()) << "the held value was taken";
    EXPECT_EQ(std::vector<std::string>{"PUT /~/5/fb/f/dp/s/dat/value/x 5"}, sent());
    // A fresh value is needed, as the call before emptied the one it was given.
    json::Value five(5);
    f->setDpValueObj("s", five, &path, true);
    EXPECT_TRUE(sent().empty());
    json::Value none;
    const std::string y = "y";
    // A null value with a path removes that member, and the host gets a DELETE for it instead of a
    // PUT.
    f->setDpValueObj("s", none, &y, false);
    EXPECT_EQ(std::vector<std::string>{"DELETE /~/5/fb/f/dp/s/dat/value/y"}, sent());
    EXPECT_EQ("{\"x\":5}", dp(5, "f", "s")->getCurrentValue().stringify(0));
    json::Value whole(7);
    f->setDpValueObj("s", whole, nullptr, true);
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    // Without a path the whole "dat" is reported, not just the value, so only the start of the
    // line is fixed.
    EXPECT_EQ(0u, lines[0].find("PUT /~/5/fb/f/dp/s/dat {")) << lines[0];
    // Reported once: the commit sends nothing more.
    driver->commit();
    EXPECT_TRUE(sent().empty());
    // An unknown name is passed over without an error, and "s" keeps its 7.
    f->setDpValueObj("none", whole, nullptr, false);
    EXPECT_EQ(nullptr, f->getDpValueObj("none"));
    EXPECT_EQ(7, f->getDpValueObj("s")->asInt32());
}

TEST_F(FbTest, ReplacedFragmentsOutliveTheDataPointsThatStillUseThem)
{
    fieldDriver->makeDp = [](driver::Fb&, const std::string&) -> driver::Dp* { return new ReadingDp(); };
    const std::string fb = R"({"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","handle":3}},)"
                           R"("b":{"cfg":{"type":"/~/type/dpCfg","handle":4}}}}})";
    putDevice(5, fb);
    // Each of these replaces the fragments the data points point into.
    struct Case {
        const char* url;
        const char* body;
        // Whether "b" is still there afterwards: a put at "a" or below leaves it alone, while one
        // at the map, the block or the device drops it, as no body names it.
        bool keepsB;
    };
    const Case cases[] = {
        {"/~/5/fb/f", R"({"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","handle":5}}}})", false},
        {"/~/5/fb/f/dp", R"({"a":{"cfg":{"type":"/~/type/dpCfg","handle":6}}})", false},
        {"/~/5/fb/f/dp/a", R"({"cfg":{"type":"/~/type/dpCfg","handle":7}})", true},
        {"/~/5/fb/f/dp/a/cfg", R"({"type":"/~/type/dpCfg","handle":9})", true},
        {"/~/5/fb", R"({"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","handle":8}}}}})", false},
        {"/~/5", nullptr, false},
    };
    for (const Case& c : cases) {
        // Both data points are restored before each case, so the cases don't depend on their
        // order.
        putDevice(5, fb);
        const std::string body = c.body ? c.body
                                        : docText(kDeviceType, 5, R"("link":{"channel":"/~/20"})",
                                                  R"("fb":{"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg"}}}}})");
        // The replacement runs the hooks of ReadingDp, whose reads need the old fragments to be
        // still alive.
        EXPECT_EQ("", hostError("PUT", c.url, body)) << c.url;
        EXPECT_TRUE(driver::checkConstraints(driver->getDevice(5))) << c.url;
        EXPECT_EQ(c.keepsB, dp(5, "f", "b") != nullptr) << c.url;
        EXPECT_NE(nullptr, dp(5, "f", "a")) << c.url;
    }
}

TEST_F(FbTest, TryGoOnlineGoesOnToTheNextDataPoint)
{
    putDevice(5);
    driver::Fb* f = fb();
    EXPECT_FALSE(f->tryGoOnline()) << "nothing pending";
    driver::Dp* p = dp(5, "f", "p");
    p->setPendingAction(driver::Dp::PendingAction_Write);
    bus->take();
    // Only "p" has an action pending, so the search has to get past "a", which has none.
    EXPECT_TRUE(f->tryGoOnline());
    EXPECT_EQ(std::vector<std::string>{"write " + std::to_string(p->getRID()) + " 7"}, bus->take());
    EXPECT_TRUE(f->goOnline());
}

TEST_F(FbTest, InheritedPropertiesReachTheTemplate)
{
    putDevice(5, R"({"f":{"meta":{"type":"/~/type/fb/test","label":"L","status":{"alarm":true},"hidden":true},)"
                 R"("dp":{"a":{"cfg":{"type":"/~/type/dpCfg","label":"A","unit":"K","pollRate":2,)"
                 R"("propagationThreshold":0.5}}}}})");
    schema::fragment::DeviceFb templ;
    templ.getMeta().setDescription("template's");
    fb()->inheritPropertiesToTemplate(templ);
    EXPECT_EQ("L", *templ.getMeta().getLabel());
    // The live block has no description, and that absence is inherited too: the template's own
    // text is removed, not kept as a fallback.
    EXPECT_FALSE(templ.getMeta().hasDescription());
    ASSERT_NE(nullptr, templ.getMeta().getStatus());
    EXPECT_TRUE(templ.getMeta().getHidden());
    schema::fragment::DeviceDp dpTempl;
    // Writing goes through getCfgChangeable, while the checks below read through getCfg.
    dpTempl.getCfgChangeable().setDescription("template's");
    dp(5, "f", "a")->inheritPropertiesToTemplate(dpTempl);
    EXPECT_EQ("A", *dpTempl.getCfg().getLabel());
    EXPECT_EQ("K", *dpTempl.getCfg().getUnit());
    EXPECT_FALSE(dpTempl.getCfg().hasDescription());
    EXPECT_FLOAT_EQ(2.0f, dpTempl.getCfg().getPollRate());
    EXPECT_FLOAT_EQ(0.5f, dpTempl.getCfg().getPropagationThreshold());
}

} // namespace
