// Devices: their function blocks, the channel they sit on, network interfaces, the
// templates and type names they ask the host for, and their service commands.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/DeviceImpl.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/NetworkInterface.h"
#include "kest/driver/RelatedObjectTable.h"
#include "kest/schema/Host.h"
#include "kest/schema/fragment/Cmd.h"

#include <limits>

using namespace kest;
using namespace kest::testing;
using driver::Device;
using driver::Driver;

namespace {

// Counts the template hooks a plug-in gets.
class HookedDevice : public driver::Device {
public:
    void onRequestTemplate() override { ++requested; }
    void onNoTemplateFound() override { ++notFound; }
    void onAppliedRequestedTemplate() override { ++applied; }
    void onChannelChanged() override { ++channelChanged; }
    int requested = 0;
    int notFound = 0;
    int applied = 0;
    int channelChanged = 0;
};

// The tests play the host: host() puts a document or part of one, the device reacts, and the
// messages waiting in the router show what it did. For a request that expects an answer,
// takeRequest fetches the message id and answer sends the reply under that same id.
class DeviceTest : public FieldFixture {
protected:
    // The GET the device sent to the host, as "GET <url>" with its message id.
    std::string takeRequest(int64_t& msgId)
    {
        // Taking the messages empties the router, so PUTs waiting beside the GET are lost to a
        // later check. With several GETs the last one wins. Without one the result is "" and msgId
        // keeps its old value, which is how tests prove that nothing was asked.
        std::string line;
        for (auto& message : router.take()) {
            auto* request = dynamic_cast<rest::RestRequest*>(message.get());
            if (!request || request->getMethod() != rest::GET) continue;
            line = "GET " + request->getUri().toString();
            msgId = request->getMsgId();
        }
        return line;
    }
    void answer(int64_t msgId, const std::string& body)
    {
        // The reply carries no url, just the message id and the body, so the id alone leads it
        // back to the device that asked. The body is pasted in as JSON: a text needs its own
        // quotes, as in "\"none\"".
        auto r = std::make_unique<rest::RestRequest>();
        ASSERT_TRUE(r->parse("{\"msgID\":" + std::to_string(msgId) + ",\"body\":" + body + "}"));
        process(std::move(r));
    }
    // A device of the plug-in registered under /~/<id> as the host put it.
    HookedDevice* hooked(int id, const std::string& fb = kOneFb)
    {
        // Uri and configuration are set before the driver gets the device, because
        // addInternalDevice answers with the id as text and afterCreate binds the device to
        // channel 20. The test holds a plain pointer and does not delete the device. Clearing the
        // router at the end drops the messages of the creation, so a test sees just what it causes
        // itself.
        auto* device = new HookedDevice();
        device->setUri(base::Uri::getIdUri(id));
        device->setCfg(document<schema::Device>(docText(kDeviceType, id, R"("link":{"channel":"/~/20"})",
                                                        "\"fb\":" + fb)),
                       true);
        EXPECT_EQ(std::to_string(id), driver->addInternalDevice(device));
        device->afterCreate();
        driver->commit();
        router.clear();
        return device;
    }
    // The processing state of the device's state command; -1 without one.
    int state(Device& device, const std::string& name)
    {
        // The command can be missing, and so can its Cmd, so both pointers are checked before the
        // state is read.
        const driver::Command* c = device.getCommandTable().getCommand(name);
        const schema::fragment::Cmd* cmd = c ? c->getCmd() : nullptr;
        return cmd ? static_cast<int>(cmd->getProcessingState()) : -1;
    }
};

// ---------------------------------------------------------------- function blocks

TEST_F(DeviceTest, AddFbRefusesEmptyAndTakenNames)
{
    // The device starts with the single block f, which holds the data point a; that is why "f"
    // counts as taken below.
    Device* device = putDevice(5);
    EXPECT_EQ(nullptr, device->addFb("", nullptr));
    EXPECT_EQ(nullptr, device->addFb("f", nullptr));
    EXPECT_EQ(1u, device->getFbs().size());
    // A refusal comes before the configuration is touched, so there is nothing for a later commit
    // to send.
    EXPECT_FALSE(device->getCfgChanged());

    schema::fragment::DeviceFb fragment;
    // An empty type is not kept: the new block gets the default type checked below.
    fragment.getMeta().setType("");
    driver::Fb* g = device->addFb("g", &fragment);
    ASSERT_NE(nullptr, g);
    // The fragment lives on the stack of this test, so the device may not hold on to it. The block
    // points at the very copy stored in the device's fb map, and a change made through the block
    // is therefore a change of the device's document.
    EXPECT_NE(&fragment, g->getCfg()) << "a copy";
    EXPECT_EQ("/~/type/schema/fb/device", g->getType());
    const schema::Device* cfg = device->getCfg();
    ASSERT_NE(nullptr, cfg);
    auto stored = cfg->getFb().find("g");
    ASSERT_TRUE(stored != cfg->getFb().end());
    EXPECT_EQ(g->getCfg(), stored->second);
    EXPECT_EQ("g", device->getFbId(*g));
    EXPECT_EQ("/~/5/fb/g", g->getUri().toString());
    EXPECT_TRUE(device->getCfgChanged());
    EXPECT_TRUE(driver::checkConstraints(device));

    // Refused by the plug-in: nothing changes.
    fieldDriver->makeFb = [](Device&, const std::string&) -> driver::Fb* { return nullptr; };
    // The name h is free, so the request gets as far as the plug-in's factory, which returns null.
    // The configuration must then hold no entry for h: f and g make 2.
    EXPECT_EQ(nullptr, device->addFb("h", nullptr));
    EXPECT_EQ(2u, device->getCfg()->getFb().size());
}

TEST_F(DeviceTest, ADocumentWithoutFbMapLeavesTheBlocksAndDeleteFbsRemovesTheMap)
{
    Device* device = putDevice(5);
    host("PUT", "/~/5/meta/label", "\"x\"");
    // Asking for the changeable configuration sets the changed flag, so the commit really
    // compares, and the block must survive that.
    device->getCfgChangeable();
    device->commit();
    EXPECT_EQ(1u, device->getFbs().size());
    device->deleteFbs();
    EXPECT_TRUE(device->getFbs().empty());
    // The map itself is gone, not just emptied, and deleting a block by name must cope with the
    // missing map by answering false.
    EXPECT_FALSE(device->getCfg()->hasFb());
    EXPECT_FALSE(device->deleteFb("f"));
}

TEST_F(DeviceTest, FunctionBlocksAndDataPointsAreFoundByUri)
{
    Device* device = putDevice(5);
    struct Case {
        const char* url;
        bool fb;
        bool dp;
    };
    // A url that goes on below a data point, such as dat/value, still finds the data point and its
    // block. An unknown data point leaves the block found, but an unknown block hides the data
    // point: a exists in f, yet fb/none/dp/a finds nothing.
    const Case cases[] = {
        {"/~/5/fb/f", true, false},         {"/~/5/fb/f/dp/a", true, true}, {"/~/5/fb/f/dp/a/dat/value", true, true},
        {"/~/5/fb/f/dp/none", true, false}, {"/~/5/fb/none/dp/a", false, false}, {"/~/5/meta", false, false},
    };
    for (const Case& c : cases) {
        const base::Uri uri(c.url);
        EXPECT_EQ(c.fb, device->getFb(uri) != nullptr) << c.url;
        EXPECT_EQ(c.dp, device->getDp(uri) != nullptr) << c.url;
        // The driver picks the device by the id in the url and must then end at the same objects
        // as the device itself, null included.
        EXPECT_EQ(device->getDp(uri), driver->getDp(uri)) << c.url;
        EXPECT_EQ(device->getFb(uri), driver->getFb(uri)) << c.url;
    }
    // The path below the id is valid for device 5, so it is the unknown id 6 that makes the lookup
    // fail.
    EXPECT_EQ(nullptr, driver->getDp(base::Uri("/~/6/fb/f/dp/a")));
}

// ---------------------------------------------------------------- channel

TEST_F(DeviceTest, ADeviceWithoutChannelLinkSitsOnTheFirstChannel)
{
    // Channel 10 is put before the device, which chooses among the channels present at its
    // creation; channel 20 comes from the fixture. Since ids compare as text, 100 would also come
    // before 20, while 9 would come after it.
    host("PUT", "/~/10", docText(kChannelType, 10));
    host("PUT", "/~/5", docText(kDeviceType, 5));
    Device* device = driver->getDevice(5);
    EXPECT_EQ("/~/10", device->getChannelLink()) << "channel ids in text order: 10 before 20";
    EXPECT_EQ(driver->getChannel("10"), device->getChannel());
    // A link that names no channel stays.
    host("PUT", "/~/6", docText(kDeviceType, 6, R"("link":{"channel":"/~/99"})"));
    EXPECT_EQ("/~/99", driver->getDevice(6)->getChannelLink());
    // The link is not replaced by the first channel as a missing one would be, so callers must
    // expect a null channel on a device that does have a link.
    EXPECT_EQ(nullptr, driver->getDevice(6)->getChannel());
}

TEST_F(DeviceTest, AChangedChannelLinkMovesTheDevice)
{
    // The target channel has to exist before the link names it, otherwise the device would end up
    // without a channel.
    host("PUT", "/~/21", docText(kChannelType, 21));
    HookedDevice* device = hooked(5);
    EXPECT_EQ(driver->getChannel("20"), device->getChannel());
    EXPECT_EQ(1, device->channelChanged) << "bound when created";
    host("PUT", "/~/5/meta/link/channel", "\"/~/21\"");
    EXPECT_EQ(driver->getChannel("21"), device->getChannel());
    EXPECT_EQ(2, device->channelChanged);
    // A change elsewhere in the meta must not bind the channel anew, so the count stays at 2.
    host("PUT", "/~/5/meta/label", "\"same channel\"");
    EXPECT_EQ(2, device->channelChanged);
}

// ---------------------------------------------------------------- network interfaces

TEST_F(DeviceTest, ALocalInterfaceDocumentMakesANetworkInterfaceDevice)
{
    // The driver's own host link is set before the interface is created, so that the new device
    // can take it over.
    host("PUT", "/~/1/meta", R"({"id":1,"type":"/~/type/driver/test","host":"/~/40"})");
    // Apart from the id, only the type separates this document from that of device 9 below, which
    // becomes an ordinary device on the same channel.
    host("PUT", "/~/8", docText("/~/type/dev/test/NI/local.json", 8, R"("link":{"channel":"/~/20"})"));
    Device* device = driver->getDevice(8);
    ASSERT_NE(nullptr, dynamic_cast<driver::NetworkInterfaceDevice*>(device));
    EXPECT_TRUE(device->isNetworkInterface());
    EXPECT_STREQ("Cat_NetworkInterface", Device::toString(device->getCategory()));
    // Bound to its channel, it is the channel's interface.
    EXPECT_EQ(device->getNetworkInterface(), driver->getChannel("20")->getNetworkInterface());
    // Without host link it takes the driver's.
    std::string hostLink;
    EXPECT_TRUE(device->getLink("host", hostLink));
    EXPECT_EQ("/~/40", hostLink);
    // It never asks for templates or type names.
    router.clear();
    // On an ordinary device a changed type leads to a GET for the template and a new program id to
    // a GET for the type name. Both change here, and still no request may go out.
    host("PUT", "/~/8/meta", R"({"id":8,"type":"/~/type/dev/test/other","programId":"9000010000000001"})");
    int64_t id = -1;
    EXPECT_EQ("", takeRequest(id));
    // Nor do its data points count for the device's online state.
    host("PUT", "/~/8/fb/f", R"({"dp":{"a":{"cfg":{}}}})");
    EXPECT_FALSE(dp(8, "f", "a")->isBusDp());

    // An interface is cached as local when its host document says so.
    EXPECT_FALSE(device->isLocal());
    host("PUT", "/~/8/meta/link/host", "\"/~/40\"");
    std::unique_ptr<schema::Host> hostDoc(
        document<schema::Host>(R"({"meta":{"id":40,"type":"/~/type/host","hostType":"local"}})"));
    // The local state comes from the cached host document, looked up by the url in the host link.
    // The test keeps ownership of the document and lends it for the update.
    driver->getRelatedObjectTable().updateCache("/~/40", hostDoc.get());
    EXPECT_TRUE(device->isLocal());

    host("PUT", "/~/9", docText(kDeviceType, 9, R"("link":{"channel":"/~/20"})"));
    EXPECT_FALSE(driver->getDevice(9)->isNetworkInterface());
    // An ordinary device has no interface of its own and answers with that of its channel, here
    // the one device 8 brought along.
    EXPECT_EQ(device->getNetworkInterface(), driver->getDevice(9)->getNetworkInterface());
}

// ---------------------------------------------------------------- templates

TEST_F(DeviceTest, ANewTypeAsksForItsTemplateAndTheAnswerGivesTheFunctionBlocks)
{
    // The device begins with block f and another type, so the changed type in the meta below is
    // what sets off the request.
    HookedDevice* device = hooked(5);
    host("PUT", "/~/5/meta",
         R"({"id":5,"type":"/~/type/dev/test/other","label":"mine","link":{"channel":"/~/20"},"description":"old"})");
    int64_t msgId = -1;
    // The template is asked for under the url of the type itself. The request needs a message id,
    // since the answer is matched by it.
    EXPECT_EQ("GET /~/type/dev/test/other?responseFormat=instance", takeRequest(msgId));
    EXPECT_GE(msgId, 0);
    EXPECT_EQ(1, device->requested);
    EXPECT_EQ(schema::fragment::Cmd::PS_Pending, state(*device, Device::commandRequestTemplate));

    // The template brings its own id 77 and label to show who wins: the device keeps 5, "mine" and
    // its channel link. Description and program id come from the template, although the meta put
    // before said "old".
    answer(msgId, R"({"meta":{"id":77,"type":"/~/type/dev/test/other","label":"template","description":"from template",)"
                  R"("programId":"9000010000000001"},)"
                  R"("fb":{"t":{"meta":{"type":"/~/type/fb/test"},"dp":{"x":{"cfg":{"type":"/~/type/dpCfg"}}}}}})");
    EXPECT_EQ(1, device->applied);
    // The blocks are replaced, not merged: f is gone and t has taken its place.
    EXPECT_EQ(nullptr, device->getFbByName("f"));
    ASSERT_NE(nullptr, dp(5, "t", "x"));
    const schema::Device::Meta& meta = *device->getCfg()->getMeta();
    EXPECT_EQ(5, meta.getId());
    EXPECT_EQ("mine", *meta.getLabel()) << "the device keeps its meta";
    EXPECT_EQ("/~/20", device->getChannelLink());
    EXPECT_EQ("from template", *meta.getDescription());
    EXPECT_EQ("9000010000000001", meta.getProgramId());
    EXPECT_EQ(schema::fragment::Cmd::PS_Done, state(*device, Device::commandRequestTemplate));
    EXPECT_TRUE(driver::checkConstraints(device));
    // The host hears of the new blocks (and of the command).
    bool fbSent = false;
    // The blank after fb/t makes the prefix match the PUT of the block itself and not one for a
    // path below it, such as fb/t/dp/x.
    for (const std::string& line : sent()) fbSent = fbSent || line.find("PUT /~/5/fb/t ") == 0;
    EXPECT_TRUE(fbSent);
}

TEST_F(DeviceTest, AnswersWithoutAUsableTemplate)
{
    struct Case {
        const char* body;
        int notFound;
        int applied;
        bool fbsKept;
    };
    // A text that is no template and a null both count as not found and cost the device its
    // blocks. The unreadable object takes the other way: it is reported as applied, though blocks
    // and meta stay.
    const Case cases[] = {
        {"\"none\"", 1, 0, false},
        {"null", 1, 0, false},
        // An object that does not read as a device leaves the device as it was.
        {R"({"meta":{"id":"text","status":{"x":null}}})", 0, 1, true},
    };
    int id = 10;
    for (const Case& c : cases) {
        // Each case gets a device of its own, with ids 11, 12 and 13, so the hook counters start
        // at 0 and lost blocks of one case do not reach the next.
        HookedDevice* device = hooked(++id);
        const std::string before = device->getCfg()->getMeta()->stringify(0);
        device->requestTemplate();
        int64_t msgId = -1;
        takeRequest(msgId);
        answer(msgId, c.body);
        EXPECT_EQ(c.notFound, device->notFound) << c.body;
        EXPECT_EQ(c.applied, device->applied) << c.body;
        EXPECT_EQ(c.fbsKept, !device->getFbs().empty()) << c.body;
        EXPECT_EQ(before, device->getCfg()->getMeta()->stringify(0)) << c.body << ": the meta stays";
        // The command ends as done whichever way the answer went. Left pending, it would keep the
        // retry timer from asking again.
        EXPECT_EQ(schema::fragment::Cmd::PS_Done, state(*device, Device::commandRequestTemplate));
    }
}

TEST_F(DeviceTest, ANewProgramIdAsksForTheTypeName)
{
    HookedDevice* device = hooked(5);
    // The type stays as it is for now: it forms the path of the request, and the program id goes
    // along as a query parameter.
    host("PUT", "/~/5/meta/programId", "\"9000010000000001\"");
    int64_t msgId = -1;
    EXPECT_EQ("GET /~/type/dev/test?programId=9000010000000001&responseFormat=typeName", takeRequest(msgId));
    answer(msgId, "\"/~/type/dev/test/found\"");
    // The answered name becomes the device's type, and that change sets off the second request,
    // now for the template. One new program id thus costs two rounds.
    EXPECT_EQ("/~/type/dev/test/found", device->getType());
    EXPECT_EQ("GET /~/type/dev/test/found?responseFormat=instance", takeRequest(msgId));

    // An empty name: no template to ask for.
    host("PUT", "/~/5/meta/programId", "\"9000010000000002\"");
    // Fetches the id of the second type name request. The template request from the first round is
    // still unanswered and must not disturb this one.
    takeRequest(msgId);
    answer(msgId, "\"\"");
    EXPECT_EQ(1, device->notFound);
    EXPECT_EQ("", takeRequest(msgId));
}

TEST_F(DeviceTest, AnAnswerForADeletedDeviceFindsNobody)
{
    putDevice(5);
    // The request is still open when the device is deleted. Its answer must not reach the deleted
    // object, nor may it bring a device 5 back.
    driver->getDevice(5)->requestTemplate();
    int64_t msgId = -1;
    takeRequest(msgId);
    host("DELETE", "/~/5");
    answer(msgId, R"({"meta":{"type":"/~/type/dev/test/plain"}})");
    EXPECT_EQ(nullptr, driver->getDevice(5));
}

TEST_F(DeviceTest, TheTemplateCommandAsksAtOnceOrAtTheRetry)
{
    HookedDevice* device = hooked(5);
    host("PUT", "/~/cmd/5/service/requestTemplate", R"({"processingState":"request"})");
    int64_t msgId = -1;
    std::vector<std::unique_ptr<base::Message>> messages = router.take();
    std::vector<std::string> lines;
    for (auto& m : messages) lines.push_back(CapturingRouter::line(m.get()));
    // The order counts: first the GET, then the answer to the service command, then the state
    // command. The service command is done as soon as the request is out; the pending state
    // command stands for the answer still to come. Commands are compared by their beginning,
    // because more properties follow the processing state.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("GET /~/type/dev/test/plain?responseFormat=instance", lines[0]);
    EXPECT_EQ(0u, lines[1].find("PUT /~/cmd/5/service/requestTemplate {\"processingState\":\"done\"")) << lines[1];
    // The state command follows the request until the answer.
    EXPECT_EQ(0u, lines[2].find("PUT /~/cmd/5/state/requestTemplate {\"processingState\":\"pending\"")) << lines[2];
    EXPECT_EQ(1, device->requested);

    // A state command the host left in "request" is carried out when the retry timer runs.
    host("PUT", "/~/cmd/5/state/requestTemplate", R"({"processingState":"request"})");
    router.clear();
    driver->setCommandRetryTime(50);
    EXPECT_TRUE(device->getCommandRetryTimer().getRunning());
    // The expiry is called by hand, so the test neither waits the 50 milliseconds nor depends on
    // the clock.
    device->onTimer(device->getCommandRetryTimer());
    EXPECT_EQ(2, device->requested);
    EXPECT_EQ("GET /~/type/dev/test/plain?responseFormat=instance", takeRequest(msgId));
    EXPECT_TRUE(device->getCommandRetryTimer().getRunning()) << "armed again";
    device->onTimer(device->getCommandRetryTimer());
    EXPECT_EQ(2, device->requested) << "now pending, not asked again";
    // A period of 0 is stored and leaves the running timers alone; at their next expiry
    // they do nothing and stop.
    host("PUT", "/~/cmd/5/state/requestTemplate", R"({"processingState":"request"})");
    router.clear();
    driver->setCommandRetryTime(0);
    EXPECT_EQ(0, driver->getCommandRetryTime());
    EXPECT_TRUE(device->getCommandRetryTimer().getRunning());
    // The state command is in "request" again, so with a period above 0 this expiry would ask a
    // third time. The count staying at 2 shows that the period is read at the expiry.
    device->onTimer(device->getCommandRetryTimer());
    EXPECT_EQ(2, device->requested);
    EXPECT_FALSE(device->getCommandRetryTimer().getRunning());
}

TEST_F(DeviceTest, InheritedPropertiesKeepTheTemplatesOwn)
{
    Device* device = putDevice(5, "{}",
                               R"("label":"L","description":"D","hidden":true,"serialNumber":"S","uniqueId":"U")");
    auto* templ = document<schema::Device>(R"({"meta":{"id":9,"type":"/~/type/dev/test/t","description":"TD",)"
                                           R"("programId":"9000010000000001","maxDynamicFb":3}})");
    // The method below takes the template by reference and leaves it with the caller, so the test
    // has to own it.
    std::unique_ptr<schema::Device> owned(templ);
    // The direction is from device to template: the template is changed and can then take the
    // place of the device's document. What belongs to the instance is copied over, such as id,
    // label and links; type, program id and maxDynamicFb remain the template's.
    device->inheritPropertiesToTemplate(*templ);
    const schema::Device::Meta& meta = *templ->getMeta();
    EXPECT_EQ(5, meta.getId());
    EXPECT_EQ("L", *meta.getLabel());
    EXPECT_EQ("D", *meta.getDescription());
    EXPECT_TRUE(meta.getHidden());
    EXPECT_EQ("S", *meta.getSerialNumber());
    EXPECT_EQ("U", meta.getUniqueId());
    EXPECT_EQ("/~/20", meta.getLink().find("channel")->second);
    EXPECT_EQ("/~/type/dev/test/t", meta.getType());
    EXPECT_EQ("9000010000000001", meta.getProgramId());
    EXPECT_EQ(3, meta.getMaxDynamicFb());
    // Without a description of the device the template loses its own.
    Device* plain = putDevice(6, "{}");
    // The template still carries "D" from device 5 here. The missing description is inherited like
    // a value, so it is removed instead of being left over.
    plain->inheritPropertiesToTemplate(*templ);
    EXPECT_FALSE(templ->getMeta()->hasDescription());
}

// ---------------------------------------------------------------- found on the bus

TEST_F(DeviceTest, TheDocumentFoundOnTheBusReplacesTheGenericOne)
{
    // The type names no particular device, and that makes the device wait for a document from the
    // bus.
    host("PUT", "/~/5", docText("/~/type/dev", 5, R"("link":{"channel":"/~/20"})"));
    Device* device = driver->getDevice(5);
    ASSERT_TRUE(device->isCreateFromBus());
    router.clear();
    // The document is handed over for good; the test keeps no pointer to delete. Its id -1 and its
    // type are not taken as they are: the device stays 5 and ends with the type checked below. The
    // channel link is missing in the new document and is carried over from the old one.
    device->createdFromBus(document<schema::Device>(
        R"({"meta":{"id":-1,"type":"/~/type/dev/x","label":"found"},"fb":{"f":{"meta":{"type":"/~/type/fb/test"}}}})"));
    EXPECT_EQ("/~/type/dev/test", device->getType());
    EXPECT_EQ("found", *device->getMeta()->getLabel());
    EXPECT_EQ("/~/20", device->getChannelLink());
    EXPECT_NE(nullptr, device->getFbByName("f"));
    EXPECT_FALSE(device->isCreateFromBus());
    std::vector<std::string> lines = sent();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].find("PUT /~/5 {\"meta\":{\"id\":5,\"type\":\"/~/type/dev/test\"")) << lines[0];

    // Once it is no generic device any more, a further document is dropped.
    device->createdFromBus(document<schema::Device>(R"({"meta":{"label":"again"}})"));
    EXPECT_EQ("found", *device->getMeta()->getLabel());
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- poll rates

class PollRateTest : public DeviceTest {
protected:
    // Runs the service command; the answer's processing state and result.
    std::string run(const std::string& name, const std::string& dpPath, const std::string& rate)
    {
        // An empty argument is left out altogether instead of being sent as an empty text. With no
        // dp and rate 2 the argument object is {"rate":"2"}; the comma is set only when a dp comes
        // before it.
        std::string arg;
        if (!dpPath.empty()) arg += "\"dp\":\"" + dpPath + "\"";
        if (!rate.empty()) arg += std::string(arg.empty() ? "" : ",") + "\"rate\":\"" + rate + "\"";
        host("PUT", "/~/cmd/5/service/" + name, "{\"processingState\":\"request\",\"arg\":{" + arg + "}}");
        std::vector<std::unique_ptr<base::Message>> messages = router.take();
        // A wrong number of answers is returned as text, so the caller's comparison fails and
        // shows the number, and messages[0] is not read from an empty list.
        if (messages.size() != 1) return "(" + std::to_string(messages.size()) + " answers)";
        const json::Value& body = static_cast<const rest::RestRequest*>(messages[0].get())->getBody();
        std::string out = body.getPropertyAsString("processingState");
        if (body.hasProperty("result")) out += " " + body.getPropertyAsString("result");
        return out;
    }
    // Looks the device up anew at each call, so device 5 must have been put before.
    const driver::DeviceImpl& impl() { return *driver->getDevice(5)->getImpl(); }
};

TEST_F(PollRateTest, BadArgumentsAreAnsweredWithTheirTexts)
{
    putDevice(5);
    struct Case {
        const char* name;
        const char* dp;
        const char* rate;
        const char* answer;
    };
    // The data point is checked before the rate: the last case lacks both and gets the text about
    // the dp. "nan" fails like a 0, since it is not greater than 0.
    const Case cases[] = {
        {"addPollRate", "", "2", "error missing non-empty dp url"},
        {"addPollRate", "/~/5/fb/f/dp/a", "2", "error dp-path must be relative to device"},
        {"addPollRate", "fb/f/dp/none", "2", "error dp-parameter does not reference a dp the device"},
        {"addPollRate", "fb/f/dp/a", "", "error missing rate greater than 0"},
        {"addPollRate", "fb/f/dp/a", "0", "error missing rate greater than 0"},
        {"addPollRate", "fb/f/dp/a", "-3", "error missing rate greater than 0"},
        {"addPollRate", "fb/f/dp/a", "fast", "error missing rate greater than 0"},
        {"removePollRate", "fb/f/dp/a", "nan", "error missing rate greater than 0"},
        {"removePollRate", "", "", "error missing non-empty dp url"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.answer, run(c.name, c.dp, c.rate)) << c.name << " " << c.dp << " " << c.rate;
    EXPECT_TRUE(impl().getVolatilePollRates().empty());
}

TEST_F(PollRateTest, RatesAreCountedPerDataPointAndDrivePolling)
{
    putDevice(5);
    driver::Dp* a = dp(5, "f", "a");
    EXPECT_FALSE(a->isPolled());
    // After these three calls the data point holds 2000 twice and 500 once, and the smallest
    // drives the timer. Removing 0.5 brings it back to 2000, the first removal of 2 leaves one
    // 2000, and the second empties the list and stops the timer.
    EXPECT_EQ("done", run("addPollRate", "fb/f/dp/a", "2"));
    EXPECT_EQ("done", run("addPollRate", "fb/f/dp/a", "2"));
    EXPECT_EQ("done", run("addPollRate", "fb/f/dp/a", "0.5"));
    EXPECT_EQ(500, impl().getVolatilePollRate(a->getRID()));
    EXPECT_TRUE(a->isPolled());
    EXPECT_TRUE(a->getPollRateTimer().getRunning());
    EXPECT_EQ(500, a->getPollRateTimer().getMillis());
    EXPECT_EQ("done", run("removePollRate", "fb/f/dp/a", "0.5"));
    EXPECT_EQ(2000, a->getPollRateTimer().getMillis());
    EXPECT_EQ("done", run("removePollRate", "fb/f/dp/a", "2"));
    EXPECT_EQ(2000, impl().getVolatilePollRate(a->getRID())) << "registered twice";
    EXPECT_EQ("done", run("removePollRate", "fb/f/dp/a", "7")) << "never added: nothing changes";
    EXPECT_EQ("done", run("removePollRate", "fb/f/dp/a", "2"));
    EXPECT_EQ(-1, impl().getVolatilePollRate(a->getRID()));
    // The entry of the data point goes with its last rate; no empty list stays behind.
    EXPECT_TRUE(impl().getVolatilePollRates().empty());
    EXPECT_FALSE(a->getPollRateTimer().getRunning());
}

TEST_F(PollRateTest, RatesAreMillisecondsBetweenOneAndTheLongestTimer)
{
    struct Case {
        const char* rate;
        int64_t ms;
    };
    // Rates come in seconds and are cut, not rounded: 1.9999 gives 1999. The 0.1 milliseconds of
    // 0.0001 are raised to 1, and 1e300 and inf are held at 2147483647, which 2147483.647 reaches
    // exactly. Anything not above 0 or not a number gives -1.
    const Case cases[] = {
        {"2", 2000},         {"0.0001", 1},           {"1.9999", 1999},
        {"1e300", std::numeric_limits<int32_t>::max()}, {"inf", std::numeric_limits<int32_t>::max()},
        {"2147483.647", 2147483647}, {"0", -1}, {"", -1}, {"x", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ms, driver::DeviceImpl::toPollRateMs(c.rate)) << c.rate;
    putDevice(5);
    EXPECT_EQ("done", run("addPollRate", "fb/f/dp/a", "1e300"));
    EXPECT_EQ(std::numeric_limits<int32_t>::max(), dp(5, "f", "a")->getPollRateTimer().getMillis());
}

TEST_F(PollRateTest, AConfiguredRateAndAVolatileOneTakeTheSmaller)
{
    // The configured rate is in seconds too, so 10 means 10000 milliseconds. The two data points
    // differ just in the hidden flag.
    putDevice(5, R"({"f":{"dp":{"a":{"cfg":{"type":"/~/type/dpCfg","pollRate":10}},)"
                 R"("h":{"cfg":{"type":"/~/type/dpCfg","pollRate":10,"hidden":true}}}}})");
    driver::Dp* a = dp(5, "f", "a");
    driver::Dp* h = dp(5, "f", "h");
    EXPECT_EQ(10000, a->getEffectivePollRate());
    EXPECT_TRUE(a->getPollRateTimer().getRunning());
    EXPECT_FALSE(h->isPolled()) << "hidden";
    EXPECT_EQ("done", run("addPollRate", "fb/f/dp/a", "2"));
    EXPECT_EQ(2000, a->getEffectivePollRate());
    // A volatile rate gets even a hidden data point polled. Its configured rate then counts again,
    // and the smaller of 10000 and 20000 wins.
    EXPECT_EQ("done", run("addPollRate", "fb/f/dp/h", "20"));
    EXPECT_TRUE(h->isPolled());
    EXPECT_EQ(10000, h->getEffectivePollRate());
    // A poll reads from the bus at once.
    bus->take();
    a->onTimer(a->getPollRateTimer());
    EXPECT_EQ(std::vector<std::string>{"read " + std::to_string(a->getRID())}, bus->take());
}

} // namespace
