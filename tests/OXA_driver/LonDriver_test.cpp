// The LON driver task: what it is after construction and init, its driver modes, its
// timers, its factories and its destruction.

#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/DeviceCommissionResultMessage.h"
#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/DriverBusInterface.h"
#include "OXA_driver/DriverChannel.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/DriverNetwork.h"
#include "OXA_driver/ExplicitMessagingFB.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "OXA_driver/LonScanner.h"
#include "OXA_driver/LonNI.h"
#include "OXA_driver/LonScanner.h"
#include "OXA_driver/SysLogMessage.h"
#include "kest/QuietLog.h"
#include "kest/driver/BusCommunicationStrategy_HiLoPrio.h"
#include "kest/driver/Fb.h"
#include "kest/driver/app/ScannerApp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "platform/kestdb/PersistencyTask.h"
#include "platform/lonstack/platform/LtPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>

using namespace kest;
using namespace kest::testing;
using lon_driver::LonDriver;

namespace {

using LonDriverTask = LonDriverFixture;

// The stack's persistence folder is the process's: each test that sets it puts it back.
class PersistPathGuard {
public:
    // The path is copied into a std::string here, so calls of setPersistPath during the test
    // cannot change what the destructor puts back. The destructor also runs when an ASSERT leaves
    // the test early.
    PersistPathGuard() : _saved(lonstack::LtPlatform::getPersistPath()) {}
    ~PersistPathGuard() { lonstack::LtPlatform::setPersistPath(_saved.c_str()); }

private:
    std::string _saved;
};

TEST_F(LonDriverTask, AfterConstruction)
{
    const schema::About& about = driver->getAboutObject();
    json::Value aboutJson;
    about.toJson(aboutJson);
    EXPECT_EQ(R"({"version":"0.3-000","oxaVersion":0,"productName":"Corvex LonTalk Engine"})", aboutJson.stringify(0));
    // Compared for equality and not bit by bit, so a flag that is added to the driver's set fails
    // here as well as one that is dropped.
    EXPECT_EQ(driver::Driver::DF_EnableFormatting | driver::Driver::DF_DisableMinPropagationThreshold |
                  driver::Driver::DF_EnableReturnRawValueChanges,
              driver->getDriverFlags());
    EXPECT_EQ(5000, driver->getCommandRetryTime());
    EXPECT_EQ(10, driver->getContinueCallsTimeout());
    EXPECT_EQ(100, driver->getTransactionCounter());
    EXPECT_EQ(1, driver->getNetworkManagementMode());
    EXPECT_TRUE(driver->isIp70Mode());
    EXPECT_TRUE(driver->getDomain().isEmpty());
    EXPECT_FALSE(driver->isDomainSet() || driver->getManagementService() || driver->isManagementServiceSet());
    EXPECT_FALSE(driver->isDriverInitialised());
    EXPECT_EQ(nullptr, driver->getNssDbManager());
    EXPECT_NE(nullptr, driver->getKeyDB());

    // Both tasks run before the driver's own thread does, and the stack's callbacks and
    // the commissioning results go to the driver's queue.
    ASSERT_NE(nullptr, driver->getLowLevelTask());
    ASSERT_NE(nullptr, driver->getCommissionTask());
    EXPECT_TRUE(driver->getLowLevelTask()->getThread().joinable());
    EXPECT_TRUE(driver->getCommissionTask()->getThread().joinable());
    EXPECT_EQ(driver->getMessageQueue(), lon_driver::LonLowLevelTask::getDriverQueue());
    EXPECT_EQ(driver->getMessageQueue(), lon_driver::DeviceCommissionTask::getResultTarget());
    EXPECT_NE(nullptr, driver->getFileTransfer());
    EXPECT_NE(nullptr, driver->getIfaceFromNiFaceHandler());
    EXPECT_NE(nullptr, driver->getNetworkNameInterfaceHandler());

    // The entries hold references, so the loop below works on the driver's own ranges and not on
    // copies. The lowest network handle is written as -2147483647 - 1 because the literal
    // 2147483648 does not fit a 32-bit int.
    const struct {
        const char* name;
        lon_driver::IdRange& range;
        int32_t first;
        int32_t last;
    } ranges[] = {
        {"device numbers", driver->getDeviceNumberRange(), 1, 2147483646},
        {"selectors", driver->getSelectorRange(), 100, 0x2FFF},
        {"channel handles", driver->getChannelHandleRange(), 1, 2147483646},
        {"network handles", driver->getNetworkHandleRange(), -2147483647 - 1, 2147483646},
        {"temporary ids", driver->getTempDeviceIdRange(), 2, 2147483646},
    };
    // Construction must not use up an id: in a fresh range the next candidate and the lowest free
    // id are both still the first one, for example 100 for the selectors and 2 for the temporary
    // ids.
    for (const auto& r : ranges) {
        EXPECT_EQ(r.first, r.range.getFirst()) << r.name;
        EXPECT_EQ(r.first, r.range.getNext()) << r.name;
        EXPECT_EQ(r.last, r.range.getLast()) << r.name;
        EXPECT_EQ(-1, r.range.getInvalid()) << r.name;
        EXPECT_EQ(r.first, r.range.findLowestFree()) << r.name;
    }
    // The three timers exist from construction on but wait for their triggers: init starts the
    // link check, as InitPreparesTypesStackAndTheLinkCheck shows, and onDriverInitialized starts
    // the check of the initial objects.
    for (base::Timer* timer : {&driver->getCheckLtLinkTimer(), &driver->getCheckInitialObjectsTimer(),
                               &driver->getCheckSntpServerStatusForAllDevicesTimer()})
        EXPECT_FALSE(timer->getRunning());
}

TEST_F(LonDriverTask, TheSelectorRangeHandsOutOnlyBoundSelectors)
{
    lon_driver::IdRange& selectors = driver->getSelectorRange();
    // The loop stops one short of the upper limit: it takes 100 to 0x2FFE, which is 12187 ids, and
    // leaves 0x2FFF as the one free selector. That the search then returns 0x2FFF shows that the
    // upper limit belongs to the range.
    for (int32_t id = 100; id < 0x2FFF; ++id) selectors.take(id);
    EXPECT_EQ(0x2FFF, selectors.findNextFree());
    selectors.take(0x2FFF);
    EXPECT_EQ(-1, selectors.findNextFree()) << "used up";
    EXPECT_EQ(-1, selectors.findLowestFree());
    // With the range full again, the released 0x1000 is the one free id, and it lies far below the
    // last one taken. The search has to come back to it; one that went on upwards from 0x2FFF
    // would report the range as used up.
    selectors.release(0x1000);
    EXPECT_EQ(0x1000, selectors.findNextFree());
}

TEST_F(LonDriverTask, InitPreparesTypesStackAndTheLinkCheck)
{
    // init points the stack's persistence folder at the configured database folder, so the old
    // path has to be saved before init is called.
    PersistPathGuard guard;
    driver::Driver::DriverConfig config;
    config.dbDir = "/var/lib/kest/";
    config.resDir = "/usr/share/kest/";
    // The configuration has to be in place before init, because init derives both the type folder
    // (from resDir) and the stack's folder (from dbDir) from it.
    driver->setDriverConfig(config);
    LogCapture log(base::Logger::INFO);
    driver->init();

    nvdefs::TypeManager& types = driver->getTypeManager();
    EXPECT_EQ("/usr/share/kest/res/driver/LON/nvdefs", types.getBaseDir());
    EXPECT_EQ("LON", types.getDriverType());
    EXPECT_TRUE(types.hasUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers));
    EXPECT_TRUE(types.getUseDynamicArrays());
    EXPECT_FALSE(types.isAllowCuttingToMinMax());
    EXPECT_TRUE(types.isSupportInvalidKeyword());
    // The folders are joined as the runner gives them, without a separator.
    EXPECT_EQ("/var/lib/kest/ltConfig", lonstack::LtPlatform::getPersistPath());
    EXPECT_EQ("LON", driver->getDriverType());
    EXPECT_NE(nullptr, dynamic_cast<lon_driver::DriverBusInterface*>(driver->getBusInterface()));
    EXPECT_NE(nullptr,
              dynamic_cast<driver::BusCommunicationStrategy_HiLoPrio*>(driver->getBusCommunicationStrategy()));

    EXPECT_NE(std::string::npos, log.text().find("LonDriver::LonDriver: Start checkLtLinkTimer\n"));
    // The first check is a single shot after 60000 ms. It does not recur by itself; the handler
    // arms it again with the shorter interval, which the next test covers.
    base::Timer& link = driver->getCheckLtLinkTimer();
    EXPECT_TRUE(link.getRunning());
    EXPECT_EQ(60000, link.getMillis());
    EXPECT_FALSE(link.getRecurrent());
    EXPECT_EQ(driver.get(), link.getListener());
    // Normal mode: nothing is initialised before the host says so.
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_FALSE(driver->isDriverInitialised());
}

TEST_F(LonDriverTask, TheLinkCheckRunsEveryTenSecondsAfterTheFirst)
{
    // init arms the timer with 60000 ms. The loop then calls onTimer by hand, so no time has to
    // pass, and the first call already has to bring the interval down to 10000 ms.
    driver->init();
    for (int run = 0; run < 3; ++run) {
        // A new capture per run, so the handler's line found below was written by this run and not
        // by one before it.
        LogCapture log(base::Logger::DEBUG);
        driver->onTimer(driver->getCheckLtLinkTimer());
        EXPECT_NE(std::string::npos, log.text().find("LonDriver::onCheckLtLinkTimer")) << run;
        EXPECT_TRUE(driver->getCheckLtLinkTimer().getRunning()) << run;
        EXPECT_EQ(10000, driver->getCheckLtLinkTimer().getMillis()) << run;
        EXPECT_FALSE(driver->getCheckLtLinkTimer().getRecurrent()) << run;
    }
    // The other timers neither restart themselves nor the link check.
    driver->getCheckLtLinkTimer().stop();
    // The link timer was stopped just above because it still ran from the loop. Otherwise a
    // handler that wrongly started it could not be told from one that left it alone.
    for (base::Timer* timer : {&driver->getCheckInitialObjectsTimer(),
                               &driver->getCheckSntpServerStatusForAllDevicesTimer()}) {
        driver->onTimer(*timer);
        EXPECT_FALSE(timer->getRunning());
        EXPECT_FALSE(driver->getCheckLtLinkTimer().getRunning());
    }
}

TEST_F(LonDriverTask, OnDriverInitializedRunsOnce)
{
    // One capture spans both calls, so a count of 1 means that the second call returned before it
    // wrote the Enter line. It must not set up the configuration server a second time either,
    // which the other count checks.
    LogCapture log(base::Logger::DEBUG);
    driver->onDriverInitialized();
    driver->onDriverInitialized();
    const std::string text = log.text();
    EXPECT_EQ(1u, LogCapture::count(text, "[LonDriver::onDriverInitialized]Enter\n")) << text;
    EXPECT_TRUE(driver->isDriverInitialised());
    // Without a document of the host the driver has an empty one of its own.
    ASSERT_NE(nullptr, driver->getCfg());
    EXPECT_EQ(1u, LogCapture::count(text, "[Main::onDriverInitialized]Enter\n")) << "the configuration server's too";
    base::Timer& initial = driver->getCheckInitialObjectsTimer();
    EXPECT_TRUE(initial.getRunning());
    EXPECT_EQ(10000, initial.getMillis());
    EXPECT_EQ(driver.get(), initial.getListener());
    // No network: neither domain nor management service is set.
    EXPECT_FALSE(driver->isDomainSet());
    EXPECT_FALSE(driver->isManagementServiceSet());
}

// The mode is compared exactly: upper case or a blank before or after the word makes it another
// mode. The mode also decides about the database: createDatabase returns null for "nss" and a
// PersistencyTask otherwise.
TEST_F(LonDriverTask, OnlyModeNssIsTheNssMode)
{
    const struct {
        const char* mode;
        bool nss;
    } cases[] = {{"nss", true}, {"NSS", false}, {"nss ", false}, {" nss", false}, {"", false}, {"demo", false}};
    for (const auto& c : cases) {
        driver->setDriverMode(c.mode);
        EXPECT_EQ(c.nss, driver->isNssMode()) << '"' << c.mode << '"';
        LogCapture log(base::Logger::INFO);
        // The test takes ownership of what createDatabase returns, so the database of one mode is
        // gone before the next mode is tried.
        std::unique_ptr<database::Database> database(driver->createDatabase());
        EXPECT_EQ(c.nss, database == nullptr) << '"' << c.mode << '"';
        if (database) {
            EXPECT_NE(nullptr, dynamic_cast<db::PersistencyTask*>(database.get()));
        }
        const std::string text = log.text();
        // The instance id and the line number in the log prefix are matched by pattern, so moving
        // code about in the driver does not break the test. The mode goes into the expression
        // unescaped, which works because these modes hold nothing but letters and blanks.
        EXPECT_TRUE(std::regex_search(text, std::regex("<[0-9a-f]{8}>\\[src/OXA_driver/LonDriver:[0-9]+\\]"
                                                       "\\[kest::lon_driver::LonDriver::createDatabase\\]Driver "
                                                       "Mode: " +
                                                       std::string(c.mode) + "\n")))
            << text;
    }
}

TEST_F(LonDriverTask, InModeNssTheDriverStartsItself)
{
    PersistPathGuard guard;
    driver->setDriverMode("nss");
    LogCapture log(base::Logger::DEBUG);
    // In this mode init ends with a request that the driver sends to itself. It is left in the
    // queue, so the driver is still uninitialised until somebody processes the message.
    driver->init();
    std::vector<std::unique_ptr<base::Message>> queued = takeQueued();
    ASSERT_EQ(1u, queued.size());
    // A plain pointer into the message that the vector owns: queued has to stay alive until
    // process has run below.
    auto* request = dynamic_cast<rest::RestRequest*>(queued[0].get());
    ASSERT_NE(nullptr, request);
    // The command is addressed to the driver's own id, which is why the expected address is put
    // together at run time and not written out.
    const std::string uri = "/~/cmd/" + std::to_string(driver->getId()) + "/service/driverInited";
    EXPECT_EQ("PUT " + uri + " {\"processingState\":\"request\"}", CapturingRouter::line(request));
    EXPECT_FALSE(driver->isDriverInitialised());

    // Handled like the host's: the framework answers it and the driver initialises.
    driver->process(*request);
    EXPECT_TRUE(driver->isDriverInitialized());
    EXPECT_TRUE(driver->isDriverInitialised());
    const std::string text = log.text();
    EXPECT_EQ(1u, LogCapture::count(text, "[LonDriver::onDriverInitialized]Enter\n")) << text;
    EXPECT_NE(std::string::npos, text.find("][kest::lon_driver::LonDriver::sendDriverInitiated]Enter (1)\n"));
    EXPECT_NE(std::string::npos, text.find("][kest::lon_driver::LonDriver::sendDriverInitiated]   PUT '" + uri + "'\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("][kest::lon_driver::LonDriver::sendDriverInitiated]Leave\n"));
    // The answer is a PUT to the same service with the state "done". The searched text stops right
    // after "done", without the closing brace, so further members in the answer's body do not
    // matter.
    bool answered = false;
    const std::vector<std::string> lines = sent();
    for (const std::string& line : lines)
        answered = answered || (line.find("/service/driverInited {\"processingState\":\"done\"") != std::string::npos &&
                                line.find("PUT ") == 0);
    EXPECT_TRUE(answered) << ::testing::PrintToString(lines);
}

TEST_F(LonDriverTask, ACancelledDriverInitedDoesNotStartTheDriver)
{
    // The argument selects the state: false sends "cancel" where the start sends "request". The
    // message goes the same way through the queue and process, so the test shows that it is the
    // state, and not the arrival of the command, that initialises the driver.
    driver->sendDriverInitiated(false);
    std::vector<std::unique_ptr<base::Message>> queued = takeQueued();
    ASSERT_EQ(1u, queued.size());
    EXPECT_NE(std::string::npos, CapturingRouter::line(queued[0].get()).find("{\"processingState\":\"cancel\"}"));
    driver->process(*queued[0]);
    EXPECT_FALSE(driver->isDriverInitialised());
    EXPECT_FALSE(driver->getCheckInitialObjectsTimer().getRunning());
}

TEST_F(LonDriverTask, DevicesBlocksAndDataPointsAreLonObjects)
{
    // The end of the type decides: the full path and the bare "/NI/local.json" both give a network
    // interface, while one more character after ".json" gives an ordinary device. An empty type is
    // accepted and gives an ordinary device too.
    const struct {
        const char* type;
        bool ni;
    } devices[] = {
        {"/~/type/dev/LON/NI/local.json", true},
        {"/NI/local.json", true},
        {"/~/type/dev/LON/NI/local.jsonx", false},
        {"/~/type/dev/LON/RNI", false},
        {"", false},
    };
    for (const auto& c : devices) {
        std::unique_ptr<schema::Device> document(document<schema::Device>(docText(c.type, 5)));
        std::unique_ptr<driver::Device> device(driver->createDevice(document.get()));
        EXPECT_NE(nullptr, dynamic_cast<lon_driver::DriverDevice*>(device.get())) << c.type;
        EXPECT_EQ(c.ni, dynamic_cast<lon_driver::LonNI*>(device.get()) != nullptr) << c.type;
    }
    // A null document is a valid argument and gives an ordinary LON device.
    std::unique_ptr<driver::Device> none(driver->createDevice(nullptr));
    EXPECT_NE(nullptr, dynamic_cast<lon_driver::DriverDevice*>(none.get()));
    EXPECT_EQ(nullptr, dynamic_cast<lon_driver::LonNI*>(none.get()));

    lon_driver::LonNI ni;
    lon_driver::DriverDevice field;
    // The kinds overlap: a LonScanner is a ScannerApp as well. Scanner therefore stands for a
    // ScannerApp that is no LonScanner, and the checks below expect the ScannerApp cast to succeed
    // for both.
    enum Made { Plain, Scanner, LonScanner, Explicit };
    // The device counts as much as the type: the same two LON types that give special blocks on
    // the network interface give a plain block on a field device. The last row shows that a longer
    // type does not match by its beginning.
    const struct {
        const char* name;
        driver::Device& device;
        const char* type; // null: no fragment
        Made made;
    } blocks[] = {
        {"explicit messaging on the NI", ni, "/~/type/fb/LON/explicitMessaging", Explicit},
        {"the LON scanner on the NI", ni, "/~/type/fb/LON/scanner", LonScanner},
        {"the framework's scanner on the NI", ni, "/~/type/fb/test/scanner", Scanner},
        {"scanner on a field device", field, "/~/type/fb/LON/scanner", Plain},
        {"explicit messaging on a field device", field, "/~/type/fb/LON/explicitMessaging", Plain},
        {"NI without fragment", ni, nullptr, Plain},
        {"other block on the NI", ni, "/~/type/fb/LON/explicitMessagingX", Plain},
    };
    for (const auto& c : blocks) {
        // A row without a type passes a null fragment, and createFb still has to return a block
        // for it.
        std::unique_ptr<schema::fragment::DeviceFb> fragment(
            c.type ? document<schema::fragment::DeviceFb>(std::string("{\"meta\":{\"type\":\"") + c.type + "\"}}")
                   : nullptr);
        std::unique_ptr<driver::Fb> fb(driver->createFb(c.device, "b", fragment.get()));
        ASSERT_NE(nullptr, fb) << c.name;
        EXPECT_EQ(c.made == Explicit, dynamic_cast<lon_driver::ExplicitMessagingFB*>(fb.get()) != nullptr) << c.name;
        EXPECT_EQ(c.made == Scanner || c.made == LonScanner,
                  dynamic_cast<driver::app::ScannerApp*>(fb.get()) != nullptr)
            << c.name;
        EXPECT_EQ(c.made == LonScanner, dynamic_cast<lon_driver::LonScanner*>(fb.get()) != nullptr) << c.name;
    }

    driver::Fb fb;
    // Data points, networks and channels can be created without a document too; the factories
    // return the LON classes even for null.
    std::unique_ptr<driver::Dp> dp(driver->createDp(fb, "d", nullptr));
    EXPECT_NE(nullptr, dynamic_cast<lon_driver::DriverDp*>(dp.get()));
    std::unique_ptr<driver::Network> network(driver->createNetwork(nullptr));
    EXPECT_NE(nullptr, dynamic_cast<lon_driver::DriverNetwork*>(network.get()));
    std::unique_ptr<driver::Channel> channel(driver->createChannel(nullptr));
    EXPECT_NE(nullptr, dynamic_cast<lon_driver::DriverChannel*>(channel.get()));
}

TEST_F(LonDriverTask, TheNetworkInterfaceLogsItsLifeAndPassesItsServiceCommandsOn)
{
    LogCapture log(base::Logger::DEBUG);
    process(request("PUT", "/~/7", docText(kLonNiType, 7, "\"interface\":\"LON1\"")));
    ASSERT_NE(nullptr, dynamic_cast<lon_driver::LonNI*>(driver->getDevice(7)));
    process(request("PUT", "/~/cmd/7/service/identify", "{\"processingState\":\"request\"}"));
    // The log is read straight after this call, so the device has to be destroyed within
    // deleteDevice and not at some later time.
    driver->deleteDevice(driver->getDevice(7));
    const std::string text = log.text();
    const size_t made = text.find("[LonNI::LonNI] CTOR\n");
    const size_t command = text.find("[LonNI::onServiceCommand]Enter (identify)\n");
    const size_t gone = text.find("[LonNI::~LonNI] DTOR\n");
    // The finds are checked one by one because the comparisons below would not notice a missing
    // destructor line: npos is the largest size_t, so command < npos would hold.
    EXPECT_NE(std::string::npos, made) << text;
    EXPECT_NE(std::string::npos, command) << text;
    EXPECT_NE(std::string::npos, gone) << text;
    EXPECT_LT(made, command);
    EXPECT_LT(command, gone);
}

// Something that is none of their messages.
class StrayMessage : public base::Message {};

TEST_F(LonDriverTask, BothTasksTellOfAMessageTheyDoNotKnow)
{
    const struct {
        const char* name;
        base::Task* task;
        const char* warning;
    } tasks[] = {
        {"low-level", driver->getLowLevelTask(), "[LonLowLevelTask::process] unknown message received\n"},
        {"commissioning", driver->getCommissionTask(), "[DeviceCommissionTask::process] unknown message received\n"},
    };
    for (const auto& t : tasks) {
        // Both tasks run on threads of their own, so the warning comes some time after the push
        // and has to be waited for. The capture is opened before the push, or a quick task could
        // write its warning unseen.
        LogCapture log(base::Logger::WARN);
        t.task->getMessageQueue()->push(new StrayMessage());
        EXPECT_TRUE(log.waitFor(t.warning)) << t.name;
    }
}

// The stack's callbacks and the commissioning task post from their own threads; a driver
// that goes must take its queue out of their reach first.
TEST(LonDriverLife, CallbacksPostingWhileDriversComeAndGo)
{
    QuietLog quiet;
    // Both values are shared between the test's thread and the posting thread, hence the atomics.
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    std::thread stack([&] {
        while (!stop) {
            // The result tells whether a driver was there to take the message. Between two rounds
            // there is none, so failed posts are expected and just not counted.
            if (lon_driver::LonLowLevelTask::postToDriver(new lon_driver::SysLogMessage(0, "LON", "report")))
                ++delivered;
            lon_driver::DeviceCommissionTask::postResult(new lon_driver::DeviceCommissionResultMessage());
            // The reference has to stay valid until the lambda returns, even if the main thread is
            // destroying the driver at that moment. Destruction must therefore wait for a call
            // that is under way.
            lon_driver::LonLowLevelTask::withDriver(
                [](LonDriver& d) { d.getFileTransfer()->HandleRespArrives(1); });
        }
    });
    for (int round = 0; round < 5; ++round) {
        auto driver = std::make_unique<LonDriver>();
        driver->start("lon-" + std::to_string(round));
        // Gives the posting thread time to reach a live driver; the reset below then happens while
        // it goes on posting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        driver.reset();
        // EXPECT and not ASSERT: an ASSERT would return with the thread still joinable, and
        // destroying a joinable std::thread ends the whole process.
        EXPECT_EQ(nullptr, lon_driver::LonLowLevelTask::getDriverQueue());
        EXPECT_EQ(nullptr, lon_driver::DeviceCommissionTask::getResultTarget());
    }
    // The order matters: without the flag the loop would not end and join would wait forever. The
    // join has to come before the function returns because the thread uses stop and delivered by
    // reference.
    stop = true;
    stack.join();
    // Without this check the test would also pass if no post had met a living driver.
    EXPECT_GT(delivered.load(), 0);
}

TEST(LonDriverLife, ASecondDriverKeepsItsTargetsWhenTheFirstGoes)
{
    QuietLog quiet;
    auto first = std::make_unique<LonDriver>();
    auto second = std::make_unique<LonDriver>();
    // The targets are shared by all drivers, and the one constructed last holds them. When the
    // first driver goes it must clear them only if they are still its own; here they already
    // belong to the second.
    EXPECT_EQ(second->getMessageQueue(), lon_driver::LonLowLevelTask::getDriverQueue());
    first.reset();
    EXPECT_EQ(second->getMessageQueue(), lon_driver::LonLowLevelTask::getDriverQueue());
    EXPECT_EQ(second->getMessageQueue(), lon_driver::DeviceCommissionTask::getResultTarget());
    EXPECT_TRUE(lon_driver::LonLowLevelTask::postToDriver(new lon_driver::SysLogMessage(0, "LON", "x")));
    EXPECT_TRUE(lon_driver::DeviceCommissionTask::postResult(new lon_driver::DeviceCommissionResultMessage()));
    // Neither driver was started, so no thread empties the queue and both posted messages are
    // still in it.
    EXPECT_EQ(2u, second->getMessageQueue()->getSize());
    second.reset();
    // Nothing to post to: the message is freed, not lost in a queue that went.
    EXPECT_FALSE(lon_driver::LonLowLevelTask::postToDriver(new lon_driver::SysLogMessage(0, "LON", "y")));
    EXPECT_FALSE(lon_driver::DeviceCommissionTask::postResult(new lon_driver::DeviceCommissionResultMessage()));
    // withDriver returns false and must not call the lambda when there is no driver; FAIL()
    // reports it if it does.
    EXPECT_FALSE(lon_driver::LonLowLevelTask::withDriver([](LonDriver&) { FAIL(); }));
}

} // namespace
