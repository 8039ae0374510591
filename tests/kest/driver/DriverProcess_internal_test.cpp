// The driver's message loop: timer events first, then bus results, REST requests and
// control messages, every message ending in the commit; failures of any kind are
// logged and the driver goes on.

#include "kest/driver/DriverTestSupport.h"

#include "kest/base/MessageQueue.h"
#include "kest/base/TimerEventMessage.h"
#include "kest/base/TimerService.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/BusCommunicationStrategy.h"
#include "kest/driver/BusInterface.h"
#include "kest/driver/ControlMessage.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/util/DateTimeUtils.h"
#include "kest/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

// Feeds single messages to the driver on the test's own thread and looks at what follows: the log,
// the hooks that ran and the commit at the end. The fixture holds a network the host has not heard
// of, so the first commit has something to announce; a test that wants to see a further commit
// makes a fresh change first. BusResultTest adds a device and a data point to this set-up. The
// tests for termination, flags and configuration build drivers of their own, since they change or
// end more than one message would.
class ProcessTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        // A network not yet known to the host: the first commit announces it.
        network = addNetwork(7, false);
    }
    // Reading the lines uses them up, so a second call without a new change returns false. The
    // space after 7 keeps out longer URIs such as /~/7/meta.
    bool announced()
    {
        std::vector<std::string> lines = sent();
        return lines.size() == 1 && lines[0].find("PUT /~/7 ") == 0;
    }
    driver::Network* network = nullptr;
};

TEST_F(ProcessTest, RestRequestLogsStartAndCompletionAndEndsInTheCommit)
{
    LogCapture log(base::Logger::DEBUG);
    // The fixture has no device 5. The request is still logged as completed, and the commit
    // follows.
    process(request("GET", "/~/5/meta"));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("[Driver::process] GET /~/5/meta --> start after ")) << text;
    EXPECT_NE(std::string::npos, text.find("[Driver::process] completion time GET /~/5/meta --> Total=")) << text;
    EXPECT_TRUE(announced());
}

TEST_F(ProcessTest, EveryKindOfMessageEndsInTheCommit)
{
    // A message type that the driver cannot know, so no branch made for a known kind handles it.
    struct Other : base::Message {};
    Other other;
    process(other);
    EXPECT_TRUE(announced());

    // The network is already announced, so without a change the next commit would send nothing and
    // could not be told from a missing one. The new label makes it visible.
    network->getMetaChangeable()->setLabel("a");
    base::TimerEventMessage unknownTimer(123456);
    process(unknownTimer);
    EXPECT_EQ(1u, sent().size());

    network->getMetaChangeable()->setLabel("b");
    driver::BusCallbackMessage_continueCalls proceed;
    process(proceed);
    EXPECT_EQ(1u, sent().size());
}

// Handlers that fail in every way a handler can.
TEST_F(ProcessTest, AnyFailureIsLoggedMaskedAndTheDriverGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* logged;
    };
    // A thrown literal arrives as const char* and is neither a std::string nor a std::exception,
    // so it needs a handler of its own. The int fits none of these and gets the fixed text. The
    // line break in the expected text shows that nothing follows the reason.
    const Case cases[] = {
        {"text", [] { throw "Unexpected URI"; }, "Cannot process message: Unexpected URI\n"},
        {"string", [] { throw std::string("a string"); }, "Cannot process message: a string\n"},
        {"std::exception", [] { throw std::invalid_argument("bad argument"); }, "Cannot process message: bad argument\n"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "Cannot process message: std::bad_alloc\n"},
        {"other", [] { throw 42; }, "Cannot process message: (unknown exception)\n"},
    };
    for (const Case& c : cases) {
        // Gives the commit of this round something to send, so the check for one sent line can
        // tell whether it ran after the failure.
        network->getMetaChangeable()->setLabel(c.name);
        driver->onRequest = [&](rest::RestRequest&) { c.fail(); };
        LogCapture log(base::Logger::DEBUG);
        // Carries a password in its body, because the error log prints the whole message: the line
        // must appear, but the secret must not.
        process(request("PUT", "/~/cmd/5/service/authenticate",
                        R"({"arg":{"user":"u","password":"secret","persistent":"true"}})"));
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find(c.logged)) << c.name << text;
        EXPECT_NE(std::string::npos,
                  text.find("ERROR - message: PUT /~/cmd/5/service/authenticate {\"method\":\"PUT\""))
            << c.name << text;
        EXPECT_EQ(std::string::npos, text.find("secret")) << c.name << text;
        // The completion line belongs to requests that got through, so a failed one must not have
        // it.
        EXPECT_EQ(std::string::npos, text.find("completion time")) << c.name;
        EXPECT_EQ(1u, sent().size()) << c.name << ": the commit still ran";
    }
    // The handler refers to the loop's c, which no longer exists, so it has to be removed before
    // the next request.
    driver->onRequest = nullptr;
    LogCapture log(base::Logger::DEBUG);
    process(request("GET", "/~/5"));
    EXPECT_NE(std::string::npos, log.text().find("completion time"));
}

TEST_F(ProcessTest, ProcessingOfASecondOrMoreIsReportedAtInfo)
{
    struct Case {
        int32_t extraMs;
        const char* level;
    };
    // The limit is one second. 900 ms stays below it with about 100 ms to spare for the real
    // processing; 1000 ms reaches it whatever the real processing adds.
    for (const Case& c : {Case{0, "DEBUG - "}, Case{900, "DEBUG - "}, Case{1000, "INFO  - "}, Case{1500, "INFO  - "}}) {
        auto r = request("GET", "/~/5");
        timespec received{};
        util::DateTimeUtils::now(received);
        r->setReceiveTime(&received);
        // The handler moves the receive time back, as if it had taken that much longer.
        driver->onRequest = [&](rest::RestRequest& inner) {
            // With extraMs = 1500 this is 1,500,000,000 ns before the true receive time, so the
            // driver measures at least 1.5 s without the test having to wait.
            const int64_t ns = util::DateTimeUtils::toNs(received) - c.extraMs * 1000000LL;
            timespec earlier{};
            // Split back into whole seconds and the rest, as tv_nsec has to stay below one second.
            earlier.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            earlier.tv_nsec = static_cast<long>(ns % 1000000000LL);
            inner.setReceiveTime(&earlier);
        };
        LogCapture log(base::Logger::DEBUG);
        process(std::move(r));
        const std::string text = log.text();
        const size_t at = text.find("[Driver::process] completion time");
        ASSERT_NE(std::string::npos, at) << text;
        // Finds the start of the log line that holds the text. If it is the first line, rfind()
        // gives npos, and adding 1 wraps around to 0, which is right as well.
        const size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_NE(std::string::npos, text.substr(lineStart, at - lineStart).find(c.level)) << c.extraMs << text;
    }
}

TEST_F(ProcessTest, CompletionAtInfoLevelOnlyForSlowRequests)
{
    driver->onRequest = [](rest::RestRequest&) {};
    LogCapture log(base::Logger::INFO);
    process(request("GET", "/~/5"));
    // Neither the start nor the completion may show: for a quick request both are logged at DEBUG.
    EXPECT_EQ(std::string::npos, log.text().find("[Driver::process]"));
}

// ---------------------------------------------------------------- timers

class CountingStrategy : public driver::BusCommunicationStrategy {
public:
    void continueCalls() override { ++continues; }
    int continues = 0;
};

TEST_F(ProcessTest, ContinueTimerResumesTheStrategyAndMarksATimerCall)
{
    auto* strategy = new CountingStrategy();
    driver->setBusCommunicationStrategy(strategy);
    // True means that the driver took the event itself. It resumed the strategy, and the call
    // context now says that a timer is the cause.
    EXPECT_TRUE(driver->beforeTimer(driver->getContinueTimer()));
    EXPECT_EQ(1, strategy->continues);
    EXPECT_TRUE(driver->getCallContext().isTimer());
    base::Timer other;
    // Another timer is declined without touching the strategy, so the event is left to onTimer(),
    // which here just logs it.
    EXPECT_FALSE(driver->beforeTimer(other));
    EXPECT_EQ(1, strategy->continues);
    LogCapture log(base::Logger::DEBUG);
    driver->onTimer(other);
    EXPECT_NE(std::string::npos, log.text().find("unhandled timer"));
}

TEST_F(ProcessTest, ContinueTimeoutRestartsOnlyARunningTimer)
{
    // With the timer stopped the new value is only stored; it must not start the timer.
    driver->setContinueCallsTimeout(50);
    EXPECT_EQ(50, driver->getContinueCallsTimeout());
    EXPECT_FALSE(driver->getContinueTimer().getRunning());
    driver->startContinueTimer();
    EXPECT_TRUE(driver->getContinueTimer().getRunning());
    EXPECT_EQ(50, driver->getContinueTimer().getMillis());
    // A running timer takes the new time at once and goes on running, now with 70 instead of 50.
    driver->setContinueCallsTimeout(70);
    EXPECT_TRUE(driver->getContinueTimer().getRunning());
    EXPECT_EQ(70, driver->getContinueTimer().getMillis());
    driver->stopContinueTimer();
    EXPECT_FALSE(driver->getContinueTimer().getRunning());
}

TEST_F(ProcessTest, InitWiresTimersBusAndCallbacks)
{
    driver->init();
    // Timer events go into the driver's own queue, so they are handled in its message loop like
    // other messages.
    EXPECT_EQ(driver->getMessageQueue(), base::TimerService::getInstance()->getTargetQueue());
    ASSERT_NE(nullptr, driver->getBusInterface());
    EXPECT_EQ(driver.get(), driver->getBusInterface()->getDriver());
    ASSERT_NE(nullptr, driver->getBusCommunicationStrategy());
    EXPECT_EQ(driver->getBusInterface(), driver->getBusCommunicationStrategy()->getBusInterface());
    EXPECT_EQ(driver->getMessageQueue(), driver::BusCallbacks::GetDriverMessageQueue());
    // A bus callback only leaves a message. The driver was not started, so nobody takes it out and
    // the size can be read.
    driver::BusCallbacks::continueCalls(1);
    EXPECT_EQ(1u, driver->getMessageQueue()->getSize());
    driver.reset();
    // The callbacks reach the queue through a static pointer, which would dangle after the
    // driver's end. It has to be null by then, so that a late callback can tell that there is no
    // queue.
    EXPECT_EQ(nullptr, driver::BusCallbacks::GetDriverMessageQueue());
    driver::BusCallbacks::valueReceived(1, true, new json::Value(1), false); // nowhere to go: freed
}

// ---------------------------------------------------------------- bus results

class BusResultTest : public ProcessTest {
protected:
    struct RecordingDp : driver::Dp {
        ~RecordingDp() override = default;
    };
    void SetUp() override
    {
        ProcessTest::SetUp();
        device = addDevice(5, true);
        // The chain from data point to function block to device is tied by hand, so that a value
        // for the data point could reach the device's changed flag.
        fb.setDevice(device);
        dp.setFb(&fb);
        // Takes away what the set-up sent, so the tests start with an empty router.
        sent();
    }
    driver::Device* device = nullptr;
    driver::Fb fb;
    driver::Dp dp;
};

TEST_F(BusResultTest, ValueForAnExistingDpLeavesTheDevicesChangedFlag)
{
    // Both starting values are tried, so the test notices a flag that is wrongly set as well as
    // one that is wrongly cleared.
    for (bool changed : {false, true}) {
        device->setCfgChanged(changed);
        driver::BusCallbackMessage_valueReceived message(dp.getRID(), true, new json::Value(3), false);
        // Called directly and not through process(), whose commit at the end could clear the flag
        // before it is read.
        driver->processBusCallback(message);
        EXPECT_EQ(changed, device->getCfgChanged());
        EXPECT_EQ(nullptr, message.getValue()) << "the data point took the value";
    }
}

TEST_F(BusResultTest, ResultsForAGoneDpAreDropped)
{
    int64_t gone = 0;
    {
        driver::Dp temporary;
        // Only the number leaves the block. The data point is destroyed at its end, so the RID
        // below leads to nothing, as with a result that arrives after a deletion.
        gone = temporary.getRID();
    }
    LogCapture log(base::Logger::DEBUG);
    driver::BusCallbackMessage_valueReceived value(gone, true, new json::Value("x"), false);
    process(value);
    driver::BusCallbackMessage_writeAcknowledge acknowledge(gone, true);
    process(acknowledge);
    // Whether the gone data point held a secret is not known: its value is not shown.
    EXPECT_NE(std::string::npos, log.text().find("value=***"));
}

TEST_F(BusResultTest, ValueMessagesCopyTheirValue)
{
    driver::BusCallbackMessage_valueReceived a(1, true, new json::Value(1), false);
    driver::BusCallbackMessage_valueReceived b(a);
    ASSERT_NE(nullptr, b.getValue());
    // Each message has a value of its own. If both held the same pointer, the copy would be left
    // with a freed value once the first one is gone.
    EXPECT_NE(a.getValue(), b.getValue());
    driver::BusCallbackMessage_valueReceived c(2, false, nullptr, true);
    // The target starts with other fields and no value, so assignment has to take over everything
    // and make a new value where there was none.
    c = a;
    EXPECT_EQ(1, c.getRID());
    EXPECT_TRUE(c.getSuccess());
    EXPECT_EQ(*a.getValue(), *c.getValue());
}

TEST_F(ProcessTest, MismatchingDirtyCountIsResetWithAWarningBlock)
{
    driver::Device* device = addDevice(5, true);
    driver::Device* bare = new driver::Device(); // no configuration: its commit cannot clear it
    bare->setDriver(driver.get());
    driver->getDevices()["6"] = bare;
    device->setCfgChanged(true);
    bare->setCfgChanged(true);
    // Both flags were counted, one for each device.
    EXPECT_EQ(2, driver->getImpl()->getDirtyDeviceCount());
    LogCapture log(base::Logger::DEBUG);
    // The commit settles the first device but cannot settle the second, so the count does not come
    // out at zero. That is logged as a mismatch, and both the count and the leftover flag are
    // reset, so the next commit starts from a matching state.
    driver->commit();
    EXPECT_NE(std::string::npos, log.text().find("MISMATCHING DIRTY DEVICE COUNT"));
    EXPECT_EQ(0, driver->getImpl()->getDirtyDeviceCount());
    EXPECT_FALSE(bare->getCfgChanged());
}

TEST_F(ProcessTest, UnchangedDevicesAreNotCommitted)
{
    driver::Device* device = addDevice(5, false);
    driver->commit();
    // Not walked: the device's first commit never happened.
    EXPECT_EQ(nullptr, device->getCfgOrigin());
    // Once the flag is raised, the same commit() reaches the device and stores the state that
    // later changes are compared with.
    device->setCfgChanged(true);
    driver->commit();
    EXPECT_NE(nullptr, device->getCfgOrigin());
}

// ---------------------------------------------------------------- terminate

TEST_F(ProcessTest, TerminateIsAnsweredThroughTheRouter)
{
    struct Counting : TestDriver {
        void onTerminate(driver::ControlMessage_terminate&) override { ++terminated; }
        int terminated = 0;
    };
    Counting counting;
    CapturingRouter out;
    // This driver is not the fixture's, so it needs a router of its own to catch the answer.
    counting.setMessageRouter(&out);
    driver::ControlMessage_terminate terminate;
    // Goes through process(), so both steps are covered: the hook runs once, and one answer leaves
    // through the router.
    counting.process(terminate);
    EXPECT_EQ(1, counting.terminated);
    auto messages = out.take();
    ASSERT_EQ(1u, messages.size());
    EXPECT_NE(nullptr, dynamic_cast<driver::ControlResponse_terminate*>(messages[0].get()));
}

TEST(TerminateDeathTest, RefusedAnswerEndsTheProcessWithBufferedOutputKept)
{
    // In this style the child starts the test program again and runs up to the death test, so the
    // code before EXPECT_EXIT runs in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A folder of its own, as other runs of the suite may run this test at the same time;
    // the child runs this body again and takes the parent's file from its environment.
    const char* const kOutputVariable = "KEST_TERMINATE_TEST_OUTPUT";
    // Stays empty in the child, so only the parent makes the folder and only the parent removes
    // it.
    std::unique_ptr<kest::testing::TempDir> tmp;
    std::string path;
    if (const char* given = std::getenv(kOutputVariable)) {
        path = given;
    } else {
        tmp = std::make_unique<kest::testing::TempDir>("terminate_output");
        path = tmp->file("terminate_output.txt");
        ::setenv(kOutputVariable, path.c_str(), 1);
    }
    // The child sends its output to the file through a 64 KiB buffer, far larger than the one
    // line, so the text gets there only if the buffer is flushed at the end. As the router refuses
    // the answer, handleTerminate() has to end the process itself, with code 0. If it returned,
    // abort() would end the child by a signal and the check would fail.
    EXPECT_EXIT(
        {
            if (!std::freopen(path.c_str(), "w", stdout)) std::abort();
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            std::printf("written before the end\n");
            TestDriver driver;
            CapturingRouter router;
            router.setRefuse(true);
            driver.setMessageRouter(&router);
            driver::ControlMessage_terminate terminate;
            driver.handleTerminate(terminate);
            std::abort();
        },
        ::testing::ExitedWithCode(0), "");
    // Read by the parent after the child has ended, so the file holds whatever the child managed
    // to flush.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("written before the end\n", text.str());
    ::unsetenv(kOutputVariable);
}

// ---------------------------------------------------------------- flags and mode

TEST(DriverFlags, NamesAndSwitching)
{
    EXPECT_STREQ("DF_EnableFormatting", Driver::toString(Driver::DF_EnableFormatting));
    EXPECT_STREQ("DF_EnableInheritFbs", Driver::toString(Driver::DF_EnableInheritFbs));
    EXPECT_STREQ("DF_DisableMinPropagationThreshold", Driver::toString(Driver::DF_DisableMinPropagationThreshold));
    EXPECT_STREQ("DF_EnableReturnRawValueChanges", Driver::toString(Driver::DF_EnableReturnRawValueChanges));
    // A value without a name gives a fixed text and no null pointer, so it can go straight into a
    // log line.
    EXPECT_STREQ("(unknown)", Driver::toString(static_cast<Driver::DriverFlag>(16)));

    TestDriver driver;
    LogCapture log(base::Logger::DEBUG);
    driver.setDriverFlag(Driver::DF_EnableInheritFbs, true);
    // Sets a flag that is already set. Of the three calls only the real changes are announced, one
    // "Enabling" and one "Disabling", while the line with all flags is logged each time, which
    // makes three.
    driver.setDriverFlag(Driver::DF_EnableInheritFbs, true);
    EXPECT_TRUE(driver.hasDriverFlag(Driver::DF_EnableInheritFbs));
    driver.setDriverFlag(Driver::DF_EnableInheritFbs, false);
    EXPECT_FALSE(driver.hasDriverFlag(Driver::DF_EnableInheritFbs));
    const std::string text = log.text();
    EXPECT_EQ(1u, LogCapture::count(text, "Enabling driver flag DF_EnableInheritFbs"));
    EXPECT_EQ(1u, LogCapture::count(text, "Disabling driver flag DF_EnableInheritFbs"));
    EXPECT_EQ(3u, LogCapture::count(text, "Driver flags: "));
}

TEST(DriverConfig, ModeAndDirectories)
{
    TestDriver driver;
    // Constructing a driver is enough to make it the instance that static code finds.
    EXPECT_EQ(&driver, Driver::_getInstance());
    Driver::DriverConfig config;
    config.interfaceMode = Driver::DIM_Corvex;
    config.confDir = "c";
    config.dbDir = "d";
    config.resDir = "r";
    driver.setDriverConfig(config);
    EXPECT_TRUE(driver.isInterfaceMode(Driver::DIM_Corvex));
    EXPECT_EQ("c", driver.getConfDir());
    EXPECT_EQ("d", driver.getDbDir());
    EXPECT_EQ("r", driver.getResDir());
    // Taking over a configuration does not count as initialisation; the flag turns with
    // setDriverInited().
    EXPECT_FALSE(driver.isDriverInitialized());
    driver.setDriverInited();
    EXPECT_TRUE(driver.isDriverInitialized());
}

} // namespace
