// The driver's registry: temporary ids, their move to the final id with the repair of
// links, registration conflicts, removal and look-ups.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/AppMessage.h"
#include "kest/driver/Command.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/driver/IdPool.h"

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

// A device of the plug-in, as a scan would find it: no id, no URI.
driver::Device* foundDevice(const std::string& moreMeta = std::string())
{
    auto* device = new driver::Device();
    // The id -1 means "no id", and with the URI left unset as well addDevice() has to hand out a
    // temporary one. Until addDevice() accepts the device it belongs to the caller.
    device->setCfg(document<schema::Device>(docText(kDeviceType, -1, moreMeta)), false);
    return device;
}

class RegistryTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        // With a document of its own the driver has the URI /~/1, which shows up as the driver
        // link in what it announces. Channel 20 is there for devices to link to.
        giveDriverDocument(1);
        host("PUT", "/~/20", docText(kChannelType, 20));
        router.clear();
    }
};

TEST_F(RegistryTest, PlugInObjectsGetTemporaryIdsAndAreAnnounced)
{
    // The two links differ in one point: channel 20 exists and 99 does not.
    driver::Device* first = foundDevice(R"("link":{"channel":"/~/20"})");
    driver::Device* second = foundDevice(R"("link":{"channel":"/~/99"})");
    // Temporary ids start at -2 and go down, as -1 already means "no id".
    EXPECT_EQ("-2", driver->addDevice(first));
    EXPECT_EQ("-3", driver->addDevice(second));
    EXPECT_EQ(-2, first->getId());
    EXPECT_EQ("/~/-2", first->getUri().toString());
    EXPECT_EQ(driver->getChannel("20"), first->getChannel());
    // A link to an unknown channel does not stop the registration; the device just has no channel.
    EXPECT_EQ(nullptr, second->getChannel());
    EXPECT_EQ(driver::DT_Device, driver->getImpl()->getDocType("-2"));
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/-2 {\"meta\":{\"id\":-2,")) << lines[0];
    // The test set no driver link, so registration added it to the document.
    EXPECT_NE(std::string::npos, lines[0].find("\"driver\":\"/~/1\"")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("PUT /~/-3 ")) << lines[1];
    // Registration already sent both announcements, so a further commit finds no difference.
    driver->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(RegistryTest, ATemporaryIdIsKeptAndAnyOtherIdWithoutUriReplaced)
{
    driver::Device* kept = foundDevice();
    // A negative id other than -1 is taken as a temporary one and kept. The positive 5 below has
    // no URI to back it, so it is replaced, and by -2, as -7 did not move the count.
    kept->getMetaChangeable()->setId(-7);
    EXPECT_EQ("-7", driver->addDevice(kept));
    driver::Device* replaced = foundDevice();
    replaced->getMetaChangeable()->setId(5);
    EXPECT_EQ("-2", driver->addDevice(replaced));
}

TEST_F(RegistryTest, RegisteringTheSameObjectAgainChangesNothing)
{
    driver::Channel* channel = driver->getChannel("20");
    // The same pointer under the same id is no conflict: the id is returned as usual and the map
    // does not grow.
    EXPECT_EQ("20", driver->addChannel(channel));
    EXPECT_EQ(1u, driver->getChannels().size());
}

TEST_F(RegistryTest, AnOccupiedIdIsRefusedAndTheHolderStays)
{
    driver::Device* device = foundDevice(R"("link":{"channel":"/~/20"})");
    ASSERT_EQ("-2", driver->addDevice(device));
    auto* intruder = new driver::Channel();
    intruder->setCfg(document<schema::Channel>(docText(kChannelType, 20)), false);
    intruder->setUri(base::Uri("/~/20"));
    LogCapture log(base::Logger::ERROR);
    // The empty id is the refusal. The object was not taken over, so the test still owns it and
    // deletes it below.
    EXPECT_EQ("", driver->addChannel(intruder));
    EXPECT_NE(std::string::npos, log.text().find("id 20 is taken by another object"));
    EXPECT_NE(intruder, driver->getChannel("20"));
    EXPECT_EQ(driver->getChannel("20"), device->getChannel()) << "the device's channel is still alive";
    delete intruder;

    // The same id in another kind is taken too.
    auto* device20 = new driver::Device();
    device20->setCfg(document<schema::Device>(docText(kDeviceType, 20)), false);
    device20->setUri(base::Uri("/~/20"));
    EXPECT_EQ("", driver->addDevice(device20));
    delete device20;
}

TEST_F(RegistryTest, DeletingSendsTheDeleteAndRunsTheHooks)
{
    struct Hooked : driver::Network {
        void onDelete() override { ++*deletes; }
        int* deletes = nullptr;
    };
    // The counter lies outside the network, because it is read after the network has been deleted.
    int deletes = 0;
    auto* network = new Hooked();
    network->deletes = &deletes;
    network->setCfg(document<schema::Network>(docText(kNetworkType, -1)), false);
    ASSERT_EQ("-2", driver->addNetwork(network));
    driver::Device* device = foundDevice();
    driver->addDevice(device);
    router.clear();
    driver->deleteNetwork(network);
    driver->deleteDevice(device);
    driver->deleteDevice(device); // gone already: nothing
    EXPECT_EQ(1, deletes);
    auto messages = router.take();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ("DELETE /~/-2", CapturingRouter::line(messages[0].get()));
    // The two kinds differ here: the network's DELETE carries no status, while the device's below
    // carries 200.
    EXPECT_EQ(0, static_cast<rest::RestRequest*>(messages[0].get())->getHttpStatus());
    EXPECT_EQ("DELETE /~/-3", CapturingRouter::line(messages[1].get()));
    EXPECT_EQ(200, static_cast<rest::RestRequest*>(messages[1].get())->getHttpStatus());
    EXPECT_TRUE(driver->getNetworks().empty());
    EXPECT_EQ(driver::DT_invalid, driver->getImpl()->getDocType("-2"));
    // The ids are free again.
    EXPECT_EQ(nullptr, driver->getImpl()->idUser(-3));
}

TEST_F(RegistryTest, TheHostsFinalIdMovesTheObjectAndRepairsLinks)
{
    driver::Device* device = foundDevice(R"("link":{"channel":"/~/20"})");
    ASSERT_EQ("-2", driver->addDevice(device));
    // Links to the first device by its temporary id, which is about to disappear.
    driver::Device* other = foundDevice(R"("link":{"gateway":"/~/-2"})");
    ASSERT_EQ("-3", driver->addDevice(other));
    router.clear();

    // The host answers with the final id: the device's document at its temporary URI.
    host("PUT", "/~/-2", docText(kDeviceType, 42));
    // The same pointer as before: the object was moved and not made anew, so pointers held by the
    // plug-in stay good.
    EXPECT_EQ(device, driver->getDevice("42"));
    EXPECT_EQ(nullptr, driver->getDevice("-2"));
    EXPECT_EQ("/~/42", device->getUri().toString());
    EXPECT_EQ(driver::DT_Device, driver->getImpl()->getDocType("42"));
    EXPECT_EQ(driver::DT_invalid, driver->getImpl()->getDocType("-2"));
    std::string link;
    other->getLink("gateway", link);
    EXPECT_EQ("/~/42", link);
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size()) << "only the changed link goes out; the host's own change is not echoed";
    EXPECT_EQ(0u, lines[0].find("PUT /~/-3/meta ")) << lines[0];

    // A document that arrives later with the old link is repaired.
    host("PUT", "/~/50", docText(kDeviceType, 50, R"("link":{"gateway":"/~/-2"})"));
    driver->getDevice("50")->getLink("gateway", link);
    EXPECT_EQ("/~/42", link);
}

TEST_F(RegistryTest, TheFinalIdMayComeAsTheMetaId)
{
    driver::Device* device = foundDevice();
    ASSERT_EQ("-2", driver->addDevice(device));
    // Here the body is just the number, sent to the id's own path, and it has to move the device
    // just as a whole document would.
    host("PUT", "/~/-2/meta/id", "43");
    EXPECT_EQ(device, driver->getDevice("43"));
    EXPECT_EQ(43, device->getId());
    // A move onto an id that is taken is refused.
    host("PUT", "/~/30", docText(kDeviceType, 30));
    // Device 30 holds the id, so the answer is false and the device stays under 43.
    EXPECT_FALSE(driver->processIdChange(30, *device));
    EXPECT_EQ(device, driver->getDevice("43"));
}

// The host asks to move a device onto an id the channel or another device holds: the device
// stays where it is, and its document names that id, not the one it asked for.
TEST_F(RegistryTest, AnIdAnotherObjectHoldsIsNotTakenIntoTheDocument)
{
    host("PUT", "/~/30", docText(kDeviceType, 30));
    const std::string meta20 = R"({"id":20,"type":")" + kDeviceType + R"(","label":"meta"})";
    // The id can come in the whole document, in the meta or alone, and the holder can be the
    // channel (20) or a device (30). The last entries ask for free ids, to show that the same
    // paths do move a device when nothing is in the way.
    struct Case {
        const char* path; // below the device's URI
        std::string body;
        int32_t asked;
    } cases[] = {
        {"", docText(kDeviceType, 20, R"("label":"whole")"), 20},
        {"", docText(kDeviceType, 30), 30},
        {"/meta", meta20, 20},
        {"/meta/id", "30", 30},
        {"/meta/id", "44", 44}, // free: it moves
        {"", docText(kDeviceType, 45), 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        driver::Device* device = foundDevice(R"("link":{"channel":"/~/20"})");
        // Each round registers a new device, so its temporary id is taken from the result and not
        // assumed.
        const std::string id = driver->addDevice(device);
        ASSERT_FALSE(id.empty());
        host("PUT", "/~/" + id + c.path, c.body);
        // The ids in use are 20 and 30 and the free ones 44 and 45, so the comparison splits them.
        // For 44 the device must end up at "44"; for 30 it keeps the temporary id.
        const bool free = c.asked > 30;
        const std::string held = free ? std::to_string(c.asked) : id;
        ASSERT_EQ(device, driver->getDevice(held));
        EXPECT_EQ(held, std::to_string(device->getId()));
        // The document is checked besides the object: if the refused id stayed in the meta, the
        // two would disagree, and a later commit could send the wrong one.
        EXPECT_EQ(held, std::to_string(device->getCfg()->getMeta()->getId()));
        EXPECT_EQ(driver::DT_Channel, driver->getImpl()->getDocType("20"));
        EXPECT_EQ(30, driver->getDevice("30")->getId());
        // Removes this round's device, whichever id it ended up with, so the next round meets only
        // the two holders again.
        driver->deleteDevice(device);
    }
}

// -1 is what a meta holds without an id: it never moves an object.
TEST_F(RegistryTest, AnIdOfMinusOneKeepsTheObjectWhereItIs)
{
    host("PUT", "/~/30", docText(kDeviceType, 30, R"("label":"a")"));
    driver::Device* device = driver->getDevice("30");
    ASSERT_NE(nullptr, device);
    router.clear();
    // The same three ways in which an id can arrive, each time with -1.
    struct Case {
        const char* url;
        std::string body;
    } cases[] = {
        {"/~/30/meta", R"({"id":-1,"type":")" + kDeviceType + R"(","label":"b"})"},
        {"/~/30/meta/id", "-1"},
        {"/~/30", docText(kDeviceType, -1, R"("label":"c")")},
    };
    for (const Case& c : cases) {
        host("PUT", c.url, c.body);
        EXPECT_EQ(device, driver->getDevice("30")) << c.url;
        EXPECT_EQ(30, device->getId()) << c.url;
        EXPECT_EQ("/~/30", device->getUri().toString()) << c.url;
        EXPECT_EQ(nullptr, driver->getDevice("-1")) << c.url;
        EXPECT_EQ(driver::DT_Device, driver->getImpl()->getDocType("30")) << c.url;
        EXPECT_EQ(driver::DT_invalid, driver->getImpl()->getDocType("-1")) << c.url;
        // A move would also show up in what is sent, as a message for the URI /~/-1.
        for (const std::string& line : sent()) EXPECT_EQ(std::string::npos, line.find("/~/-1")) << line;
    }
    // The label of the last document arrived, so the documents were taken in and only their id was
    // ignored.
    EXPECT_EQ("c", *device->getMeta()->getLabel());
    EXPECT_FALSE(driver->processIdChange(-1, *device));
    EXPECT_EQ(device, driver->getDevice("30"));
    // A new document without an id takes the one of its URI.
    host("PUT", "/~/31", docText(kDeviceType, -1));
    ASSERT_NE(nullptr, driver->getDevice("31"));
    EXPECT_EQ(31, driver->getDevice("31")->getId());
    EXPECT_EQ(nullptr, driver->getDevice("-1"));
}

TEST_F(RegistryTest, LaterMovesAreFollowed)
{
    driver::Device* device = foundDevice();
    driver->addDevice(device);
    // Two moves in a row, from -2 to 60 and from 60 to 61, which leave two old ids behind that may
    // still be linked to.
    ASSERT_TRUE(driver->processIdChange(60, *device));
    ASSERT_TRUE(driver->processIdChange(61, *device));
    host("PUT", "/~/70", docText(kDeviceType, 70, R"("link":{"a":"/~/-2","b":"/~/60","c":"/~/abc"})"));
    std::string a, b, c;
    driver::Device* late = driver->getDevice("70");
    late->getLink("a", a);
    late->getLink("b", b);
    late->getLink("c", c);
    // Found in two steps, from -2 to 60 and on to 61. Stopping after the first would leave a link
    // to an id that nobody holds.
    EXPECT_EQ("/~/61", a);
    EXPECT_EQ("/~/61", b);
    // Not a number, so it cannot be an old id and stays as it is.
    EXPECT_EQ("/~/abc", c);
}

TEST_F(RegistryTest, DocumentsAreFoundOnlyByCanonicalIds)
{
    host("PUT", "/~/7", docText(kNetworkType, 7));
    // The empty id and the driver's own id both lead to the driver.
    EXPECT_EQ(driver.get(), driver->getDocument(""));
    EXPECT_EQ(driver.get(), driver->getDocument("1"));
    EXPECT_EQ(driver->getNetwork("7"), driver->getDocument("7"));
    EXPECT_EQ(driver->getChannel("20"), driver->getDocument("20"));
    // An id has one spelling. Signs, leading zeros and spaces are refused although they would read
    // as a number, and 99999999999 does not fit into 32 bits.
    for (const char* id : {"007", "+7", " 7", "7 ", "-0", "99999999999", "x"}) EXPECT_EQ(nullptr, driver->getDocument(id)) << id;
    // The read-only look-up finds the driver, channels and devices only.
    host("PUT", "/~/30", docText(kDeviceType, 30));
    // The const reference picks the const overload, which would otherwise not be called on a
    // driver that can be changed.
    const Driver& constDriver = *driver;
    EXPECT_EQ(driver.get(), constDriver.getDocument("1"));
    EXPECT_EQ(driver->getChannel("20"), constDriver.getDocument("20"));
    EXPECT_EQ(driver->getDevice("30"), constDriver.getDocument("30"));
    EXPECT_EQ(nullptr, constDriver.getDocument("7"));
    EXPECT_EQ(nullptr, constDriver.getDocument(""));
    for (const char* id : {"007", "x", "99"}) EXPECT_EQ(nullptr, constDriver.getDocument(id)) << id;
    // The number 7 is in use, but by a network, so the look-up for devices does not return it.
    EXPECT_EQ(nullptr, driver->getDevice(7));
}

TEST_F(RegistryTest, CommandsAreFoundThroughTheirUri)
{
    host("PUT", "/~/cmd/20/state/go", R"({"processingState":"request"})");
    ASSERT_NE(nullptr, driver->getCommand(base::Uri("/~/cmd/20/state/go")));
    EXPECT_EQ(nullptr, driver->getCommand(base::Uri("/~/cmd/20/state/other")));
    // With no document id between the slashes the look-up gives null.
    EXPECT_EQ(nullptr, driver->getCommand(base::Uri("/~/cmd//state/go")));
    EXPECT_NE(nullptr, driver->getCommandChangeable(base::Uri("/~/cmd/20/state/go")));
}

TEST_F(RegistryTest, PendingStateCommandsWaitUntilTheDriverIsInitialised)
{
    host("PUT", "/~/cmd/20/state/go", R"({"processingState":"pending"})");
    // Before the driver is initialised, "pending" from the host is stored as a request, so the
    // command is still to be carried out, and its time of change is filled in.
    EXPECT_EQ(schema::fragment::Cmd::PS_Request,
              driver->getCommand(base::Uri("/~/cmd/20/state/go"))->getCmd()->getProcessingState());
    EXPECT_FALSE(driver->getCommand(base::Uri("/~/cmd/20/state/go"))->getCmd()->getLastUpdate().empty());
    driver->setDriverInited();
    // The same message after initialisation: now "pending" is stored as it came.
    host("PUT", "/~/cmd/20/state/go", R"({"processingState":"pending"})");
    EXPECT_EQ(schema::fragment::Cmd::PS_Pending,
              driver->getCommand(base::Uri("/~/cmd/20/state/go"))->getCmd()->getProcessingState());
}

// ---------------------------------------------------------------- data points for applications

class ListeningFb : public driver::Fb {
public:
    void onDpDatUpdate(const std::string& id, driver::Dp&) override { updates.push_back(id); }
    std::vector<std::string> updates;
};

TEST_F(RegistryTest, ApplicationsHearOfNewValuesOneStepLater)
{
    ListeningFb fb;
    auto* dp = new driver::Dp();
    fb.getDps()["v"] = dp;
    LogCapture log(base::Logger::DEBUG);
    // The message names the block by RID and the data point by its id instead of holding pointers,
    // so an object that went away in the meantime is noticed when the message is handled.
    driver::AppMessage_onDpDatUpdate known(fb.getRID(), "v");
    process(known);
    driver::AppMessage_onDpDatUpdate missingDp(fb.getRID(), "w");
    process(missingDp);
    driver::AppMessage_onDpDatUpdate missingFb(dp->getRID(), "v"); // a data point is no function block
    process(missingFb);
    // Only the first of the three messages reached the listener; the others ended in the log.
    EXPECT_EQ((std::vector<std::string>{"v"}), fb.updates);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("dp 'w' not existing (maybe deleted)"));
    EXPECT_NE(std::string::npos, text.find("fb not existing for RID"));
}

// ---------------------------------------------------------------- id pools

TEST(IdPool, HandsOutFreeValuesInTurnAndRefusesWhenFull)
{
    // Hands out 2 to 4 and gives 1 when nothing is free.
    driver::IdPool pool(2, 4, 1);
    EXPECT_EQ(2, pool.take());
    EXPECT_TRUE(pool.markUsed(2, nullptr));
    // Marked without having been taken, so the next take() has to skip 3 and give 4.
    EXPECT_TRUE(pool.markUsed(3, nullptr));
    EXPECT_EQ(4, pool.take());
    EXPECT_TRUE(pool.markUsed(4, nullptr));
    EXPECT_TRUE(pool.isFull());
    EXPECT_EQ(1, pool.take());
    EXPECT_TRUE(pool.release(3));
    // The second release finds nothing to free and says so, which leaves the pool as it was.
    EXPECT_FALSE(pool.release(3));
    EXPECT_EQ(3, pool.take()) << "wraps around to the free value";
    EXPECT_FALSE(pool.markUsed(5, nullptr)) << "outside the range";
    driver::Network a;
    driver::Network b;
    EXPECT_TRUE(pool.markUsed(3, &a));
    // Marking again for the same user is allowed; for another user it is refused, and the first
    // one stays entered.
    EXPECT_TRUE(pool.markUsed(3, &a));
    EXPECT_FALSE(pool.markUsed(3, &b));
    EXPECT_EQ(&a, pool.user(3));
}

TEST(DriverIds, TemporaryIdsAreNegativeAndMinusOneIsNeverUsed)
{
    TestDriver driver;
    driver::DriverImpl& impl = *driver.getImpl();
    EXPECT_EQ(-2, impl.takeTemporaryId());
    EXPECT_TRUE(impl.markIdUsed(-2, nullptr));
    EXPECT_EQ(-3, impl.takeTemporaryId());
    // As -1 means "no id", nobody may occupy it, while 0 is an ordinary id here.
    EXPECT_FALSE(impl.markIdUsed(-1, nullptr));
    EXPECT_TRUE(impl.markIdUsed(0, nullptr));
    EXPECT_TRUE(impl.releaseId(-2));
    int32_t to = 0;
    // Giving an id back is no move, so there is no new id to follow.
    EXPECT_FALSE(impl.findIdChange(-2, to));
    int32_t id = 0;
    // Each id may have one spelling only, so a sign or zero too many is refused. 2147483648 is one
    // above the largest 32-bit value, while the smallest one below still has to be read.
    for (const char* bad : {"", "+1", "01", "-0", "1.0", "2147483648"}) EXPECT_FALSE(driver::DriverImpl::readId(bad, id)) << bad;
    EXPECT_TRUE(driver::DriverImpl::readId("-2147483648", id));
    EXPECT_EQ(INT32_MIN, id);
}

} // namespace
