// What a corvex host receives: no DELETE, answers on the corvex response topics and
// errors on the event topic.

#include "kest/connector/ConnectorTestSupport.h"
#include "kest/corvex/CorvexOut.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

struct Case {
    rest::Method method;
    const char* uri;
    int32_t status;
    const char* ownTopic;
    rest::Method sentMethod;
    const char* sentTopic;
};

TEST(CorvexOut, RewritesMethodAndTopicBeforePublishing)
{
    const Case cases[] = {
        {rest::DELETE, "/~/dev/7", 200, "", rest::PUT, "oxa/0/lon/0/response/dev/7"},
        {rest::PUT, "/~/12/meta/status/offline", 200, "", rest::PUT, "oxa/0/lon/0/response/12/meta/status/offline"},
        {rest::NONE, "/~/cmd/3/service/ping", 200, "", rest::NONE, "oxa/0/lon/0/response/cmd/3/service/ping"},
        {rest::PUT, "/~", 200, "", rest::PUT, "oxa/0/lon/0/response"},
        {rest::PUT, "/~/dev/7", 404, "own/topic", rest::PUT, "oxa/0/lon/0/response/dev/7"},
        // An error keeps the method rule but leaves the topic to the sender (its event topic).
        {rest::DELETE, "/~/dev/7", 500, "", rest::PUT, ""},
        {rest::POST, "/~/dev/7", 500, "own/topic", rest::POST, "own/topic"},
    };
    for (const Case& c : cases) {
        FakeSender sender;
        corvex::CorvexOut out;
        out.setSender(&sender);
        std::unique_ptr<rest::RestRequest> message(outgoing(c.method, c.uri, c.status));
        message->setTopic(c.ownTopic);
        out.processRest(*message);
        ASSERT_EQ(sender.sent().size(), 1u) << c.uri;
        EXPECT_EQ(sender.sent()[0].method, c.sentMethod) << c.uri << " " << c.status;
        EXPECT_EQ(sender.sent()[0].topic, c.sentTopic) << c.uri << " " << c.status;
        EXPECT_EQ(sender.sent()[0].uri, c.uri);
    }
}

} // namespace
