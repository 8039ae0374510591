// The driver's requests to the host for devices: the type name of a program id and the
// template of a type, and how their answers are merged into the device.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Fb.h"
#include "kest/driver/RestClient.h"
#include "kest/schema/fragment/Cmd.h"

#include <limits>
#include <random>

using namespace kest;
using namespace kest::testing;
using driver::Driver;
using driver::DriverImpl;
using schema::fragment::Cmd;

namespace {

// Follows the driver's two questions to the host through a full round. A question leaves through
// the capturing router as a GET with a message id; the test reads that id and feeds back an answer
// carrying it, which the driver matches to its pending entry. A usable type name leads on to a
// template request, and a template is merged into device 5 and committed. The hooks write to one
// shared list, which shows the order of the steps and is cleared where only the answer's part
// matters. Reading the router empties it, so a later look shows only what was sent since.
const std::string kProgramId = "9FFFFF0500000000";
// Differs from kDeviceType, the type of the device in the fixture, so a type taken from an answer
// can be told from one that was left alone.
const std::string kOtherType = "/~/type/dev/test/other";

// Says which of its hooks ran, in order.
class HookedDevice : public driver::Device {
public:
    explicit HookedDevice(std::vector<std::string>& calls) : _calls(calls) {}
    void onRequestTemplate() override { _calls.push_back("onRequestTemplate"); }
    void onRequestTypeForProgId() override { _calls.push_back("onRequestTypeForProgId"); }
    void onNoTemplateFound() override { _calls.push_back("onNoTemplateFound"); }
    void onAppliedRequestedTemplate() override { _calls.push_back("onAppliedRequestedTemplate"); }
    void inheritPropertiesToTemplate(schema::Object& templateCfg) const override
    {
        // The label may be null, and then "-" is recorded. Label and id together show whose meta
        // the template carries at the moment of the call: "mine 5" is the device's own, "template
        // 77" would be the host's.
        const std::string* label = templateCfg.getMeta()->getLabel();
        _calls.push_back("inheritPropertiesToTemplate " + (label ? *label : std::string("-")) + " " +
                         std::to_string(templateCfg.getMeta()->getId()));
    }

private:
    std::vector<std::string>& _calls;
};

class RecordingFb : public driver::Fb {
public:
    explicit RecordingFb(std::vector<std::string>& calls) : _calls(calls) {}
    // Recorded as well as beforeDelete(), so that a block deleted without warning, or warned and
    // then kept, shows up in the list.
    ~RecordingFb() override { _calls.push_back("~Fb"); }
    void beforeDelete() override { _calls.push_back("Fb::beforeDelete"); }

private:
    std::vector<std::string>& _calls;
};

class HostRequestTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        host("PUT", "/~/1", docText(kDriverType, 1));
        // Built by hand and not through a PUT from the host, because the device has to be a
        // HookedDevice. Everything registration would do, such as the driver, the URI and the
        // entries below, is therefore set here step by step.
        device = new HookedDevice(calls);
        device->setDriver(driver.get());
        device->setUri(base::Uri::getIdUri(5));
        device->setCfg(document<schema::Device>(docText(
                           kDeviceType, 5,
                           R"("label":"mine","description":"old","programId":")" + kProgramId + "\"",
                           R"("fb":{"old":{"meta":{"type":"/~/type/schema/fb/device"}}},"extension":{"own":"1"})")),
                       true);
        driver->getDevices()["5"] = device;
        // Putting the device into the map does not say what kind of document id 5 is, so the kind
        // is entered separately.
        driver->getImpl()->addDocType("5", driver::DT_Device);
        auto* fb = new RecordingFb(calls);
        // The block gets the configuration that the document holds under "old" and is stored under
        // the same name, so the document and the objects agree before a template replaces both.
        fb->setCfg(device->getCfgChangeable()->getFb().find("old")->second);
        fb->setDevice(device);
        device->getFbs()["old"] = fb;
        // Clears what the set-up itself may have marked as changed, so that a later commit answers
        // to the test's own steps. The router is emptied for the same reason.
        device->setCfgChanged(false);
        router.clear();
    }
    DriverImpl& impl() { return *driver->getImpl(); }
    // The one GET the driver sent (among the changes it committed); its message id.
    int64_t sentGet(const std::string& uri)
    {
        // Other messages, such as PUTs from a commit, may lie beside the question, so only GETs
        // are collected. The pointers stay valid as long as messages, which owns the requests, is
        // in scope.
        std::vector<const rest::RestRequest*> gets;
        auto messages = router.take();
        for (const auto& message : messages) {
            const auto* request = dynamic_cast<const rest::RestRequest*>(message.get());
            if (request && request->getMethod() == rest::GET) gets.push_back(request);
        }
        EXPECT_EQ(1u, gets.size());
        // EXPECT_EQ does not leave the method, so it returns here before gets[0] is read from an
        // empty list. No answer can match -1.
        if (gets.size() != 1) return -1;
        const rest::RestRequest* request = gets[0];
        EXPECT_EQ(rest::GET, request->getMethod());
        EXPECT_EQ(uri, request->getUri().toString());
        // Through a const reference only a const getBody() can be called, so reading the body
        // cannot change the request.
        const rest::RestRequest& constRequest = *request;
        EXPECT_EQ("{}", constRequest.getBody().stringify(0));
        EXPECT_TRUE(request->hasMsgId());
        return request->getMsgId();
    }
    // The host's answer to the request with that message id.
    void answer(int64_t msgId, const std::string& body)
    {
        auto r = std::make_unique<rest::RestRequest>();
        // The body is pasted in as JSON text, so a string has to bring its own quotes: "\"x\""
        // becomes "body":"x". If parsing fails, the ASSERT leaves answer() only, and the calling
        // test goes on.
        ASSERT_TRUE(r->parse("{\"msgID\":" + std::to_string(msgId) + ",\"body\":" + body + "}"));
        process(std::move(r));
    }
    // A command that does not exist reads as PS_Error, so a comparison with PS_Pending or PS_Done
    // fails cleanly instead of following a null pointer.
    Cmd::E_ProcessingState templateCommand() const
    {
        const driver::Command* command = device->getCommandTable().getCommand(driver::Device::commandRequestTemplate);
        return command && command->getCmd() ? command->getCmd()->getProcessingState() : Cmd::PS_Error;
    }
    std::string cfgText() const { return device->getCfg()->stringify(); }
    // Goes through the device, as the plug-in would, and returns the message id that the answer
    // has to carry.
    int64_t requestTemplate()
    {
        device->requestTemplate();
        return sentGet(kDeviceType + "?responseFormat=instance");
    }

    std::vector<std::string> calls;
    HookedDevice* device = nullptr;
};

TEST_F(HostRequestTest, ATypeNameAnswerLeadsToATemplateRequest)
{
    impl().requestTypeForProgId(*device);
    const int64_t typeId = sentGet("/~/type/dev/test?programId=" + kProgramId + "&responseFormat=typeName");
    EXPECT_EQ(1u, impl().getTypeHandler().getPending().count(typeId));
    answer(typeId, "\"" + kOtherType + "\"");
    EXPECT_EQ(kOtherType, device->getType());
    // The test asked for nothing here: handling the type name sent this request, and it already
    // uses the new type.
    const int64_t templateId = sentGet(kOtherType + "?responseFormat=instance");
    EXPECT_GT(templateId, typeId);
    EXPECT_TRUE(impl().getTypeHandler().getPending().empty());
    // The entry is found by message id and holds the device's RID, which is how an answer gets
    // back to its device.
    EXPECT_EQ(device->getRID(), impl().getTemplateHandler().getPending().at(templateId));
    EXPECT_EQ(Cmd::PS_Pending, templateCommand());
    EXPECT_EQ((std::vector<std::string>{"onRequestTypeForProgId", "onRequestTemplate"}), calls);
}

TEST_F(HostRequestTest, AProgramIdThatIsNoneAsksForTheEmptyOne)
{
    // Text that is not hexadecimal does not reach the URI. Sixteen zeros are sent in its place,
    // the same length as a real program id.
    device->getCfgChangeable()->getMeta()->setProgramId("not hex");
    impl().requestTypeForProgId(*device);
    sentGet("/~/type/dev/test?programId=0000000000000000&responseFormat=typeName");
}

TEST_F(HostRequestTest, TypeAnswersWithNothingUsable)
{
    // An empty string, null, an object and a number are all valid JSON but name no type. Each of
    // them has to end in onNoTemplateFound() with the old type kept.
    for (const char* body : {"\"\"", "null", "{\"type\":\"x\"}", "7"}) {
        calls.clear();
        impl().requestTypeForProgId(*device);
        const int64_t id = sentGet("/~/type/dev/test?programId=" + kProgramId + "&responseFormat=typeName");
        answer(id, body);
        EXPECT_EQ((std::vector<std::string>{"onRequestTypeForProgId", "onNoTemplateFound"}), calls) << body;
        EXPECT_EQ(kDeviceType, device->getType()) << body;
        EXPECT_TRUE(sent().empty()) << body << ": no template request";
    }
}

TEST_F(HostRequestTest, ATemplateIsMergedIntoTheDevice)
{
    const int64_t id = requestTemplate();
    calls.clear();
    // Id and label clash with the device's own and lose: 77 gives way to 5 and "template" to
    // "mine". Description and program id clash too, but there the template wins.
    answer(id, R"({"meta":{"id":77,"type":"/~/type/dev/test/plain","label":"template","description":"from template",)"
               R"("programId":"9FFFFF0500000001"},"fb":{"new":{"meta":{"type":"/~/type/schema/fb/device"}}}})");
    const schema::Device& cfg = *device->getCfg();
    const schema::Device::Meta& meta = *cfg.getMeta();
    EXPECT_EQ(5, meta.getId());
    EXPECT_EQ("mine", *meta.getLabel()) << "the device keeps its meta";
    EXPECT_EQ("from template", *meta.getDescription());
    EXPECT_EQ("9FFFFF0500000001", meta.getProgramId());
    // Blocks are replaced and not joined: "old" from the set-up is gone and "new" stands alone.
    EXPECT_EQ(1u, cfg.getFb().size());
    EXPECT_EQ(1u, cfg.getFb().getContainer().count("new"));
    ASSERT_NE(nullptr, cfg.getExtension());
    EXPECT_TRUE(cfg.getExtension()->empty()) << "the template's extension, empty when it has none";
    // The commit made the template's blocks.
    ASSERT_EQ(1u, device->getFbs().size());
    EXPECT_NE(nullptr, device->getFbByName("new"));
    // The order matters: the device's meta goes into the template first, then the old block is
    // warned and deleted, and the last hook runs when the new state is in place.
    EXPECT_EQ((std::vector<std::string>{"inheritPropertiesToTemplate mine 5", "Fb::beforeDelete", "~Fb",
                                        "onAppliedRequestedTemplate"}),
              calls);
    EXPECT_EQ(Cmd::PS_Done, templateCommand());
    EXPECT_TRUE(impl().getTemplateHandler().getPending().empty());
    // The device was committed: the host has the differences.
    bool metaSent = false;
    // find() == 0 means that the line begins with this text. Other differences may be sent too, so
    // the loop looks for one fitting line and ignores the rest.
    for (const std::string& line : sent()) metaSent = metaSent || line.find("PUT /~/5/meta {") == 0;
    EXPECT_TRUE(metaSent);
    EXPECT_FALSE(device->getCfgChanged());
}

TEST_F(HostRequestTest, ATemplateWithoutDescriptionOrProgramIdClearsThem)
{
    const int64_t id = requestTemplate();
    answer(id, R"({"meta":{"type":"/~/type/dev/test/plain"},"extension":{"t":"2"}})");
    const schema::Device::Meta& meta = *device->getCfg()->getMeta();
    // The two fields show their absence differently: the description is a pointer and becomes
    // null, the program id is plain text and becomes empty.
    EXPECT_EQ(nullptr, meta.getDescription());
    EXPECT_EQ("", meta.getProgramId());
    EXPECT_EQ("2", device->getCfg()->getExtension()->find("t")->second);
    // A template without blocks leaves the device with none, so "old" does not survive here
    // either.
    EXPECT_FALSE(device->getCfg()->hasFb());
}

TEST_F(HostRequestTest, AMalformedTemplateLeavesTheDeviceAsItWas)
{
    const std::string before = cfgText();
    const int64_t id = requestTemplate();
    calls.clear();
    LogCapture log(base::Logger::WARN);
    // The description in this answer is well formed, yet it must not arrive either: a template
    // that does not read as a whole changes nothing.
    answer(id, R"({"meta":{"type":"/~/type/dev/test/plain","description":"new"},"extension":{"k":null}})");
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::applyTemplate] template for device 5 does not read")) << text;
    EXPECT_EQ(before, cfgText());
    EXPECT_EQ(1u, device->getFbs().size());
    // The request still counts as finished: the hook runs and the command ends as done, so nobody
    // waits for a further answer.
    EXPECT_EQ((std::vector<std::string>{"onAppliedRequestedTemplate"}), calls);
    EXPECT_EQ(Cmd::PS_Done, templateCommand());
    // Whatever is sent has to concern the command. A line for /~/5 would show that the device had
    // changed after all; no line at all passes too.
    for (const std::string& line : sent()) EXPECT_EQ(0u, line.find("PUT /~/cmd/5/state/requestTemplate")) << line;
}

TEST_F(HostRequestTest, ATemplateAnswerThatIsNoObjectDropsTheFunctionBlocks)
{
    const int64_t id = requestTemplate();
    calls.clear();
    // Valid JSON, but a string and no object. Unlike the malformed object, which leaves the blocks
    // alone, this counts as "no template" and removes them, while the meta stays.
    answer(id, "\"none\"");
    EXPECT_EQ((std::vector<std::string>{"Fb::beforeDelete", "~Fb", "onNoTemplateFound"}), calls);
    EXPECT_FALSE(device->getCfg()->hasFb());
    EXPECT_EQ("mine", *device->getCfg()->getMeta()->getLabel());
    EXPECT_EQ(Cmd::PS_Done, templateCommand());
}

TEST_F(HostRequestTest, RequestsOfADeletedDeviceGoWithIt)
{
    const int64_t templateId = requestTemplate();
    impl().requestTypeForProgId(*device);
    const int64_t typeId = sentGet("/~/type/dev/test?programId=" + kProgramId + "&responseFormat=typeName");
    host("DELETE", "/~/5");
    // The driver no longer has the device, so the test goes on with the two message ids and does
    // not touch the pointer again.
    ASSERT_EQ(nullptr, driver->getDevice("5"));
    EXPECT_TRUE(impl().getTemplateHandler().getPending().empty());
    EXPECT_TRUE(impl().getTypeHandler().getPending().empty());
    // Late answers find nobody.
    answer(templateId, R"({"meta":{}})");
    answer(typeId, "\"x\"");
    EXPECT_TRUE(sent().empty());
}

TEST_F(HostRequestTest, EntriesTheClientGaveUpOnArePruned)
{
    // Two unanswered requests for the same device make two entries, as each has its own message
    // id.
    requestTemplate();
    requestTemplate();
    EXPECT_EQ(2u, impl().getTemplateHandler().getPending().size());
    // A value so large that both waiting requests count as too old; half the maximum leaves
    // headroom for sums. The size is read after one more request, so pruning may happen as late as
    // that.
    driver->getPendingRequests().ageOut(std::numeric_limits<int64_t>::max() / 2);
    const int64_t id = requestTemplate();
    EXPECT_EQ(1u, impl().getTemplateHandler().getPending().size());
    EXPECT_EQ(1u, impl().getTemplateHandler().getPending().count(id));
}

TEST_F(HostRequestTest, ARefusedRequestIsNotPending)
{
    // With the router refusing, no answer can ever come. An entry left behind would wait for
    // nothing, so none may remain.
    router.setRefuse(true);
    device->requestTemplate();
    impl().requestTypeForProgId(*device);
    EXPECT_TRUE(impl().getTemplateHandler().getPending().empty());
    EXPECT_TRUE(impl().getTypeHandler().getPending().empty());
}

// Template answers as the host might garble them: the device always ends with a
// document of its own id and the driver goes on.
TEST_F(HostRequestTest, MutatedTemplateAnswersNeverBreakTheDevice)
{
    const std::vector<std::string> seeds = {
        R"({"meta":{"type":"/~/type/dev/test/plain","description":"d","programId":"9FFFFF0500000001"},"fb":{"a":{"meta":{"type":"t"},"dp":{"x":{"cfg":{}}}}}})",
        R"({"meta":{"id":9,"address":{"type":"x"},"credentials":{"user":"u"}},"extension":{"e":"1"}})",
        R"({"fb":{"b":{"rest":{"r":{"cfg":{"methods":["GET"]}}}}},"meta":{"link":{"channel":"/~/20"}}})",
    };
    const char* const tokens[] = {"{", "}", "[", "]", ",", ":", "null", "\"meta\"", "\"fb\"", "1", "\"x\""};
    // The fixed seed gives the same 2000 texts in each run, so a failure can be repeated.
    std::mt19937 rng(20240718u);
    const base::Logger::Level saved = base::Logger::_logLevel;
    base::Logger::_logLevel = static_cast<base::Logger::Level>(-1);
    for (int i = 0; i < 2000; ++i) {
        std::string text = seeds[rng() % seeds.size()];
        // The limit is drawn again before each pass. The first edit is certain, the second follows
        // in two of three cases and the third in one of three after that; k = 3 ends the loop at
        // the latest.
        for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
            // Three edits remove at most fifteen characters, far fewer than a seed has, so the
            // text is never empty and the modulus never zero.
            const size_t at = rng() % text.size();
            if (rng() % 2)
                text.erase(at, rng() % 6);
            else
                text.insert(at, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]);
        }
        device->requestTemplate();
        auto messages = router.take();
        ASSERT_EQ(1u, messages.size());
        const int64_t id = dynamic_cast<const rest::RestRequest&>(*messages[0]).getMsgId();
        auto r = std::make_unique<rest::RestRequest>();
        // Some texts are no longer JSON and do not reach the driver. Their requests stay
        // unanswered, which is why the last check only sets an upper limit on the pending entries.
        if (r->parse("{\"msgID\":" + std::to_string(id) + ",\"body\":" + text + "}")) process(std::move(r));
        router.clear();
        ASSERT_NE(nullptr, device->getCfg());
        ASSERT_EQ(5, device->getId());
    }
    base::Logger::_logLevel = saved;
    EXPECT_LE(impl().getTemplateHandler().getPending().size(), 2000u);
}

} // namespace
