// The host's own documents: the GETs a host or network interface leads to, the answers
// taken, references that name no object, and the initial-object check they restart.

#include "OXA_driver/LonBusTestSupport.h"

#include "kest/LogCapture.h"
#include "kest/rest/RestRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kest {
namespace testing {
namespace {

class LonHostQueries : public LonBusFixture {
protected:
    // One GET as the host would see it. The msgId has to be kept because reply() needs it to
    // answer this very request.
    struct Get {
        std::string uri;
        std::string body;
        int64_t msgId;
    };
    // The GETs the driver sent to the host, taken out.
    std::vector<Get> gets()
    {
        // take() empties the router, so messages that are no GETs are dropped here too, and the
        // next call returns just what was sent since this one.
        std::vector<Get> out;
        for (auto& message : router.take())
            if (auto* r = dynamic_cast<rest::RestRequest*>(message.get()))
                if (r->getMethod() == rest::GET) out.push_back({r->getUri().toString(), r->getBody().stringify(0), r->getMsgId()});
        return out;
    }
    void reply(int64_t msgId, const std::string& body)
    {
        // An answer has no address of its own: the uri is empty, and the msgID alone ties it to
        // the handler that waits for it. The drain lets follow-up requests go out before the test
        // looks at them.
        auto r = request("PUT", "", body, "\"msgID\":" + std::to_string(msgId));
        driver->process(*r);
        drain();
    }
    // niface is a JSON object as text, with the references of the host's network interfaces as
    // keys and their addresses as values.
    void putHost(const std::string& niface)
    {
        host("PUT", "/~/3",
             docText("/~/type/host", 3, R"("hostType":"local","address":"10.0.0.2","niface":)" + niface));
        drain();
    }
};

TEST_F(LonHostQueries, AHostLeadsToItsInterfacesHardwarePath)
{
    // The way to the path takes two questions: interface 7 is asked for its iface, and the answer
    // "/~/9" is asked for its hardwarePath. Interface 5 has the loopback address and is passed
    // over, so a single GET goes out first.
    putHost(R"({"/~/5":"127.0.0.1","/~/7":"10.0.0.2"})");
    std::vector<Get> sentNow = gets();
    ASSERT_EQ(1u, sentNow.size());
    EXPECT_EQ("/~/7/meta/iface", sentNow[0].uri);
    EXPECT_EQ("{}", sentNow[0].body);

    reply(sentNow[0].msgId, R"("/~/9")");
    sentNow = gets();
    ASSERT_EQ(1u, sentNow.size());
    EXPECT_EQ("/~/9/meta/hardwarePath", sentNow[0].uri);

    reply(sentNow[0].msgId, R"("LON1")");
    EXPECT_EQ("LON1", driver->getNiHardwarePath());
    EXPECT_TRUE(gets().empty());
}

TEST_F(LonHostQueries, AnswersThatAreNoTextOnlyShowInTheLog)
{
    putHost(R"({"/~/7":"10.0.0.2"})");
    std::vector<Get> sentNow = gets();
    ASSERT_EQ(1u, sentNow.size());
    LogCapture log(base::Logger::DEBUG);
    // The answer is an object where a text is expected. The handler is still entered, but it sends
    // no follow-up question and the hardware path stays empty.
    reply(sentNow[0].msgId, R"({"error":"not found"})");
    EXPECT_TRUE(gets().empty());
    EXPECT_NE(std::string::npos, log.text().find("GetIfaceFromNiFaceResponseHandler::handleMsg]Enter"));
    EXPECT_EQ("", driver->getNiHardwarePath());
}

TEST_F(LonHostQueries, ANetworkInterfaceAsksForItsInterfacesPath)
{
    // The document names its iface itself, so the first of the two questions is left out and the
    // hardware path is asked for at once.
    host("PUT", "/~/7", docText("/~/type/niface", 7, R"("iface":"/~/12")"));
    drain();
    std::vector<Get> sentNow = gets();
    ASSERT_EQ(1u, sentNow.size());
    EXPECT_EQ("/~/12/meta/hardwarePath", sentNow[0].uri);
}

TEST_F(LonHostQueries, OnlyLoopbackOrBadReferencesAskForNothing)
{
    // A reference needs "/~/" and then nothing but digits that fit an int32_t. Both ends count: 0
    // and 2147483647 are asked for, while 99999999999 is too large and "12a" and "-3" are refused.
    struct Case {
        const char* niface;
        const char* request; // empty: none
    } cases[] = {
        {R"({"/~/5":"127.0.0.1"})", ""},
        {R"({"/~/":"10.0.0.2"})", ""},
        {R"({"/~":"10.0.0.2"})", ""},
        {R"({"":"10.0.0.2"})", ""},
        {R"({"/~/x":"10.0.0.2"})", ""},
        {R"({"/~/12a":"10.0.0.2"})", ""},
        {R"({"/~/-3":"10.0.0.2"})", ""},
        {R"({"/~/99999999999":"10.0.0.2"})", ""},
        {R"({"/~/0":"10.0.0.2"})", "/~/0/meta/iface"},
        {R"({"/~/2147483647":"10.0.0.2"})", "/~/2147483647/meta/iface"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.niface);
        // Each row sends host 3 again, so what the row before left in the router has to go first.
        router.clear();
        LogCapture log(base::Logger::WARN);
        putHost(c.niface);
        std::vector<Get> sentNow = gets();
        if (*c.request == 0) {
            EXPECT_TRUE(sentNow.empty());
            // Loopback is a normal case and needs no warning; a bad reference has to be reported,
            // or the missing question could not be explained from the log.
            if (std::string(c.niface).find("127.0.0.1") == std::string::npos) {
                EXPECT_NE(std::string::npos, log.text().find("names no object")) << log.text();
            }
        } else {
            ASSERT_EQ(1u, sentNow.size());
            EXPECT_EQ(c.request, sentNow[0].uri);
        }
    }
    // A reply naming no object asks for nothing either.
    putHost(R"({"/~/7":"10.0.0.2"})");
    std::vector<Get> sentNow = gets();
    ASSERT_EQ(1u, sentNow.size());
    reply(sentNow[0].msgId, R"("/~")");
    EXPECT_TRUE(gets().empty());
}

TEST_F(LonHostQueries, BeforeInitialisationNoTimerButTheQuestionsGoOut)
{
    host("PUT", "/~/4", docText("/~/type/iface/tty", 4, R"("hardwarePath":"LON1")"));
    putHost(R"({"/~/7":"10.0.0.2"})");
    // The interface document would restart the timer in an initialised driver. Here it must not,
    // while the host's question does not wait for the initialisation.
    EXPECT_FALSE(driver->getCheckInitialObjectsTimer().getRunning());
    EXPECT_EQ(1u, gets().size());
}

TEST_F(LonHostQueries, ABurstOfInterfacesChecksTheInitialObjectsOnceASecondAfterTheLast)
{
    // Initialising starts the timer itself. It is stopped below so that the run measured here can
    // come from the interface documents alone.
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    drain();
    driver->getCheckInitialObjectsTimer().stop();
    LogCapture log(base::Logger::DEBUG);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        // Two pauses of 250 ms stretch the burst to at least 500 ms, and each pause is shorter
        // than the second the timer waits.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        host("PUT", "/~/" + std::to_string(4 + i),
             docText("/~/type/iface/tty", 4 + i, R"("hardwarePath":"LON)" + std::to_string(i) + "\""));
        drain();
    }
    const auto last = std::chrono::steady_clock::now();
    const std::string enter = "[LonDriver::checkInitialObjects]Enter";
    // waitFor with 0 just looks at the log without waiting; pumpUntil repeats that for up to 5000
    // ms.
    ASSERT_TRUE(pumpUntil([&] { return log.waitFor(enter, 0); }, 5000));
    const auto ran = std::chrono::steady_clock::now();
    // The time is read after the last drain, a little later than the timer's restart, so 950 ms
    // are asked for and not 1000. Measured from the start, the 500 ms of pauses come on top, which
    // gives 1450.
    EXPECT_GE(ran - last, std::chrono::milliseconds(950));
    EXPECT_GE(ran - start, std::chrono::milliseconds(1450));
    // Leaves time for a second run to show up before the lines are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drain();
    const std::string text = log.text();
    EXPECT_EQ(1u, LogCapture::count(text, enter)) << "one run";
}

} // namespace
} // namespace testing
} // namespace kest
