// The scanner function block on a network-interface device: how scan reports reach
// it, a scan's data points, the judgement of detected devices, the host's edits of
// "found" and "blacklist", the type requests and the "existing" list.

#include "kest/driver/app/ScanTestSupport.h"

#include "kest/driver/AppMessage.h"
#include "kest/driver/RestClient.h"

#include <atomic>
#include <thread>

namespace kest {
namespace testing {
namespace {

using driver::app::ScannerApp;

// A device that has no final id from the host yet is kept under a negative one, for example "-2",
// so a leading minus in the key marks it. Tests compare the count before and after a detection to
// see whether a device was created.
int negativeDevices(driver::Driver& d)
{
    int n = 0;
    for (const auto& entry : d.getDevices())
        if (!entry.first.empty() && entry.first[0] == '-') ++n;
    return n;
}

// Makes a new document on each call, because the channel that receives it takes it over. The empty
// type leaves the choice of type to the scanner.
schema::Device* plainDevice() { return document<schema::Device>(R"({"meta":{"type":""}})"); }

// Returns the first match in the order of the driver's map. That is clear only while a single such
// device exists, so callers make sure of that or delete the device before creating the next.
driver::Device* firstNegativeDevice(driver::Driver& d)
{
    for (const auto& entry : d.getDevices())
        if (!entry.first.empty() && entry.first[0] == '-') return entry.second;
    return nullptr;
}

// ---------------------------------------------------------------- wiring

class ScannerWiring : public ScanFixture {};

// Both conditions must hold: the device is a network interface and the block's type names a
// scanner. Capitals are accepted in the last segment ("LonSCANNER"), but further up the path
// "scanner/x" matches and "Scanner/x" does not. The right type on an ordinary device gives a plain
// block.
TEST_F(ScannerWiring, FactoryMakesScannersOnlyForInterfaceBlocksOfScannerType)
{
    struct Case {
        const char* type;
        bool onInterface;
        bool scanner;
    } cases[] = {
        {"/~/type/fb/test/scanner", true, true},     {"/~/type/fb/test/LonSCANNER", true, true},
        {"/~/type/fb/scanner/x", true, true},        {"/~/type/fb/Scanner/x", true, false},
        {"/~/type/fb/test/plain", true, false},      {"/~/type/fb/test/scanner", false, false},
    };
    // Each row puts its own device, 40 to 45, so no row replaces the block of another.
    int id = 40;
    for (const Case& c : cases) {
        const std::string fb = "{\"f\":{\"meta\":{\"type\":\"" + std::string(c.type) + "\"}}}";
        driver::Device* device = c.onInterface ? putInterface(id, fb) : putDevice(id, fb);
        ASSERT_NE(nullptr, device) << c.type;
        const bool isScanner = dynamic_cast<ScannerApp*>(device->getFbByName("f")) != nullptr;
        EXPECT_EQ(c.scanner, isScanner) << c.type << " interface " << c.onInterface;
        ++id;
    }
}

// An empty type means "the scanner there is", which works as long as there is one. With a second
// block it is ambiguous and gives null, while lookups by exact type go on working. After the
// second is deleted, the empty type finds the first again.
TEST_F(ScannerWiring, InterfaceLooksScannersUpByType)
{
    driver::NetworkInterface* ni = networkInterface();
    ASSERT_NE(nullptr, ni);
    EXPECT_EQ(scanner(), ni->getScanner(""));
    EXPECT_EQ(scanner(), ni->getScanner(kScannerType));
    EXPECT_EQ(nullptr, ni->getScanner("/~/type/fb/other/scanner"));
    EXPECT_EQ(scanner(), driver->getChannel(std::string("20"))->getScanner(""));

    // A second scanner: the empty type names none.
    host("PUT", "/~/30/fb/t", scannerFb("/~/type/fb/second/scanner", "false", "t").substr(4));
    drain();
    ASSERT_NE(nullptr, scanner("t"));
    EXPECT_EQ(nullptr, ni->getScanner(""));
    EXPECT_EQ(scanner("t"), ni->getScanner("/~/type/fb/second/scanner"));
    detect("orphan", detected(), ""); // deleted (leak checker), nothing else
    EXPECT_EQ("0", value("population"));

    // Deleting one block leaves the interface without a scanner for its type.
    host("DELETE", "/~/30/fb/t");
    drain();
    EXPECT_EQ(nullptr, ni->getScanner("/~/type/fb/second/scanner"));
    EXPECT_EQ(scanner(), ni->getScanner(""));
}

// Channel 21 has no interface at all, so each kind of report must end there quietly and isScanning
// must answer false. The channel owns the document once it is reported, whether or not a scanner
// is found to take it.
TEST_F(ScannerWiring, ReportsWithoutInterfaceOrScannerDeleteTheDocument)
{
    host("PUT", "/~/21", docText(kChannelType, 21));
    driver::Channel* bare = driver->getChannel(std::string("21"));
    ASSERT_NE(nullptr, bare);
    bare->deviceDetected("x", detected(), "");
    EXPECT_FALSE(bare->isScanning(""));
    bare->setScanProgress(5, nullptr, "");
    bare->scanComplete("");
    bare->scanError("e", "");
    // Channel 20 does have an interface, but no scanner of this type, so the scanner "s" must not
    // count the device.
    channel()->deviceDetected("y", detected(), "/~/type/fb/none/scanner");
    EXPECT_EQ("0", value("population"));
    // The interface device goes first: no scanner stays registered with it.
    driver->deleteDevice(driver->getDevice(30));
    // The channel outlives its interface device; a report now has to find neither the interface
    // nor its scanner.
    channel()->deviceDetected("z", detected(), "");
}

// The document has no link to a channel. The hardware path is then an empty text, and the device
// refuses to go online.
TEST_F(ScannerWiring, InterfaceWithoutChannelHasNoHardwareAndStaysOffline)
{
    host("PUT", "/~/31", docText(kNiType, 31));
    auto* device = dynamic_cast<driver::NetworkInterfaceDevice*>(driver->getDevice(31));
    ASSERT_NE(nullptr, device);
    EXPECT_EQ("", device->getIfaceHardwarePath());
    EXPECT_FALSE(device->canTryGoOnline());
}

// The link is held on both sides: taking the channel from the device must also clear the interface
// in the channel. The scanner block itself lives on, which is why its "population" can still be
// read, but the report no longer reaches it.
TEST_F(ScannerWiring, InterfaceLeavingItsChannelTakesItsRoleAlong)
{
    ASSERT_EQ(networkInterface(), channel()->getNetworkInterface());
    driver->getDevice(30)->setChannel(nullptr);
    EXPECT_EQ(nullptr, channel()->getNetworkInterface());
    channel()->deviceDetected("x", detected(), "");
    EXPECT_EQ("0", value("population"));
}

// Reports from the bus code's own thread are posted into the driver's queue and
// handed to the channel on the driver's thread.
class ScanReport : public driver::AppMessage {
public:
    // Holds the channel without owning it, so the channel must still exist when the queue is
    // worked off. The identifier is not used for a completion.
    ScanReport(driver::Channel* channel, std::string identifier, bool complete)
        : _channel(channel), _identifier(std::move(identifier)), _complete(complete)
    {
    }
    // Runs in whichever thread works off the queue. The device document is made here and not in
    // the constructor, so the pushing thread creates nothing but the message.
    void execute(driver::DriverImpl&) override
    {
        if (_complete)
            _channel->scanComplete("");
        else
            _channel->deviceDetected(_identifier, plainDevice(), "");
    }

private:
    driver::Channel* _channel;
    std::string _identifier;
    bool _complete;
};

TEST_F(ScannerWiring, ReportsPostedFromTheBusThreadReachTheScanner)
{
    // The scan starts before the thread does, and the channel and queue are looked up here as
    // well, so the thread's only contact with the driver is push(). Twenty different names are
    // needed, because within a scan a repeated name is counted once.
    write("scan", "true");
    driver::Channel* target = channel();
    base::MessageQueue* queue = driver->getMessageQueue();
    std::thread busThread([&] {
        for (int i = 0; i < 20; ++i) queue->push(new ScanReport(target, "dev" + std::to_string(i), false));
        // Pushed last, so the twenty devices are handled before the scan ends.
        queue->push(new ScanReport(target, "", true));
    });
    // Joining first means the queue holds all 21 messages when it is drained, and the counts below
    // don't depend on timing.
    busThread.join();
    drain();
    EXPECT_EQ("20", value("count"));
    EXPECT_EQ("true", value("ready"));
    EXPECT_EQ(20u, scanner()->getDpValueObj("found")->getSize());
}

// ---------------------------------------------------------------- scan control

class ScannerScan : public ScanFixture {};

// Writing the value that already applies has no effect: two writes of true give one "start", and a
// second false adds no further "stop". A scan stopped by the host leaves "ready" false, in
// contrast to one that completes.
TEST_F(ScannerScan, HostStartsAndStopsAScan)
{
    write("scan", "true");
    write("scan", "true");
    EXPECT_EQ(std::vector<std::string>({"start"}), channel()->calls);
    EXPECT_TRUE(scanner()->isScanning(""));
    EXPECT_EQ("true", value("executing"));
    EXPECT_EQ("false", value("ready"));
    EXPECT_EQ("{}", value("found"));
    write("scan", "false");
    EXPECT_EQ(std::vector<std::string>({"start", "stop"}), channel()->calls);
    EXPECT_EQ("false", value("executing"));
    EXPECT_EQ("false", value("ready"));
    EXPECT_EQ("false", value("error"));
    write("scan", "false");
    EXPECT_EQ(2u, channel()->calls.size());
    LogCapture log(base::Logger::WARN);
    write("scan", "\"yes\"");
    // A value of the wrong type is reported and dropped, so the channel sees neither a start nor a
    // stop.
    EXPECT_NE(std::string::npos, log.text().find("invalid dp type 'JT_String' for 'scan'"));
    EXPECT_EQ(2u, channel()->calls.size());
}

// Completion sets the scan's own data points without a drain. It also puts "scan" back to false,
// and that must not come back as a second "stop". Progress goes to 100 although no progress was
// reported, and the request handler has no events left over.
TEST_F(ScannerScan, CompletionEndsTheScanOnce)
{
    write("scan", "true");
    channel()->scanComplete("");
    EXPECT_EQ(std::vector<std::string>({"start", "stop"}), channel()->calls);
    EXPECT_EQ("true", value("ready"));
    EXPECT_EQ("false", value("error"));
    EXPECT_EQ("false", value("scan"));
    EXPECT_EQ(R"({"asPercentage":100})", value("progress"));
    EXPECT_EQ(0u, engine().getRequestHandler().getEventCount());
}

TEST_F(ScannerScan, ErrorEndsTheScanWithItsText)
{
    write("scan", "true");
    // Sets a value other than 0 and 100, to show that an error leaves the progress where it was:
    // "progress" still reads 40 at the end.
    channel()->setScanProgress(40, nullptr, "");
    // TRACE is needed for the text that names the reporting function.
    LogCapture log(base::Logger::TRACE);
    channel()->scanError("bus down", "");
    EXPECT_NE(std::string::npos, log.text().find("[ScannerAppImpl::internalScanError]")) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("] bus down"));
    // A failed scan is over too, so "ready" becomes true together with "error".
    EXPECT_EQ("true", value("ready"));
    EXPECT_EQ("true", value("error"));
    EXPECT_EQ("false", value("scan"));
    EXPECT_EQ(R"({"asPercentage":40})", value("progress"));
    EXPECT_EQ(std::vector<std::string>({"start", "stop"}), channel()->calls);
}

// The percentage is held between 0 and 100: 150 shows as 100 and -5 as 0. Details are merged in
// when they are an object, with "asPercentage" added behind their members; an array has no place
// for that member and is left out. No scan needs to be running.
TEST_F(ScannerScan, ProgressIsLimitedAndKeepsObjectDetails)
{
    struct Case {
        int percent;
        const char* details;
        const char* shown;
    } cases[] = {
        {150, "", R"({"asPercentage":100})"},
        {-5, "", R"({"asPercentage":0})"},
        {30, R"({"phase":"x"})", R"({"phase":"x","asPercentage":30})"},
        {30, "[1,2]", R"({"asPercentage":30})"},
    };
    for (const Case& c : cases) {
        const std::string text = c.details;
        json::Value details = text.empty() ? json::Value() : parse(text);
        // An empty text in the table stands for no details at all and is passed as null.
        channel()->setScanProgress(c.percent, text.empty() ? nullptr : &details, "");
        EXPECT_EQ(c.shown, value("progress")) << c.percent << " " << c.details;
    }
}

TEST_F(ScannerScan, NoChannelNoScan)
{
    host("PUT", "/~/32", docText(kNiType, 32, "", "\"fb\":{" + scannerFb() + "}"));
    drain();
    auto* lone = dynamic_cast<ScannerApp*>(driver->getDevice(32)->getFbByName("s"));
    ASSERT_NE(nullptr, lone);
    driver->getDevice(32)->setChannel(nullptr);
    // Goes straight to the handler of the "scan" data point, past the host's write. Without a
    // channel there is nobody to start, so the block must not take itself to be scanning.
    lone->getImpl()->onDpUpdate_scan(true);
    EXPECT_FALSE(lone->isScanning(""));
}

// ---------------------------------------------------------------- detection

class ScannerDetect : public ScanFixture {};

// "false" never creates a device in these rows, "true" creates one only outside a scan, and
// "extended" creates one in both cases. An unknown word such as "bogus" acts like "false". A
// device that isn't created goes to "found", so it ends up in exactly one of the two places.
TEST_F(ScannerDetect, AutoMemberDecidesBetweenFoundAndCreation)
{
    struct Case {
        const char* autoMember;
        bool scanning;
        bool created;
    } cases[] = {
        {"false", true, false}, {"false", false, false}, {"true", true, false},
        {"true", false, true},  {"extended", true, true}, {"extended", false, true},
        {"bogus", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        write("autoMember", std::string("\"") + c.autoMember + "\"");
        if (c.scanning) write("scan", "true");
        const int before = negativeDevices(*driver);
        // A new name per row, since entries of earlier rows are still in "found".
        const std::string id = "dev" + std::to_string(n++);
        detect(id, detected());
        const bool created = negativeDevices(*driver) > before;
        EXPECT_EQ(c.created, created) << c.autoMember << " scanning " << c.scanning;
        const json::Value* found = scanner()->getDpValueObj("found");
        EXPECT_EQ(!c.created, found->hasProperty(id)) << c.autoMember;
        if (!c.created) {
            const json::Value& meta = (*found)[id]["meta"];
            // A listed device is disabled, which keeps it waiting until the host enables it. A
            // report with an empty type shows the general "/~/type/dev" here.
            EXPECT_EQ("false", meta["enabled"].stringify(0));
            EXPECT_EQ("true", meta["tag"]["sys"]["autoinstall"].stringify(0)) << meta.stringify(0);
            EXPECT_EQ("/~/type/dev", meta["type"].asString());
        }
        // Ends the scan, so that the next row starts from rest.
        if (c.scanning) write("scan", "false");
    }
}

// A null document still counts as a device seen, so "population" becomes 1, but there is nothing
// to list and "count" stays 0. The name is used up all the same: the full report for "a" that
// follows is ignored.
TEST_F(ScannerDetect, SameIdentifierHandledOncePerScan)
{
    write("scan", "true");
    detect("a", nullptr);
    detect("a", detected());
    EXPECT_EQ("1", value("population"));
    EXPECT_EQ("0", value("count"));
    detect("b", detected());
    detect("b", detected());
    EXPECT_EQ("1", value("count"));
    write("scan", "false");
    // Outside a scan every report counts.
    detect("c", detected());
    detect("c", detected());
    // One from "b" during the scan and two from "c" after it make 3.
    EXPECT_EQ("3", value("count"));
}

// The report carries id 50, which the driver already has, so the device is counted but not offered
// in "found". The interface, device 30, is itself part of the "installed" list.
TEST_F(ScannerDetect, KnownDeviceGoesToExistingNotFound)
{
    write("scan", "true");
    putDevice(50, "{}");
    detect("k", detected(R"("id":50)"));
    EXPECT_FALSE(scanner()->getDpValueObj("found")->hasProperty("k"));
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30,50]})", value("existing"));
    EXPECT_EQ("1", value("count"));
}

// A missing channel link is filled with the interface's own channel, while a link in the report is
// kept, here to "/~/99". The driver link is filled in as well.
TEST_F(ScannerDetect, LinksAndDriverAreFilledIn)
{
    detect("a", detected());
    detect("b", detected(R"("link":{"channel":"/~/99"})"));
    const json::Value& found = *scanner()->getDpValueObj("found");
    EXPECT_EQ("/~/20", found["a"]["meta"]["link"]["channel"].asString());
    EXPECT_EQ("/~/99", found["b"]["meta"]["link"]["channel"].asString());
    EXPECT_EQ("/~/1", found["a"]["meta"]["driver"].asString());
    // From here on, a report without a type gets the driver's own type path in place of the
    // general "/~/type/dev".
    scanner()->setDriverTypeAllowed(true);
    detect("c", detected());
    EXPECT_EQ("/~/type/dev/" + driver->getDriverType(),
              (*scanner()->getDpValueObj("found"))["c"]["meta"]["type"].asString());
}

// A second judgement takes both: the entry was blacklisted automatically and "automode" is
// "recheck". An entry without the automatic mark stays blocked in either mode.
TEST_F(ScannerDetect, BlacklistIsJudgedAgainOnlyWhenAutomaticAndRecheck)
{
    struct Case {
        bool autoMark;
        const char* automode;
        bool created;
    } cases[] = {
        {false, "conservative", false},
        {false, "recheck", false},
        {true, "conservative", false},
        {true, "recheck", true},
    };
    // With "extended" a device that passes the judgement is created at once, so a creation shows
    // that the blacklist was overruled.
    write("autoMember", "\"extended\"");
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "bl" + std::to_string(n++);
        const std::string tag = c.autoMark ? R"(,"tag":{"sys":{"autoBlacklisted":true}})" : "";
        // The entry is disabled, so that writing the list doesn't itself create a device; enabled
        // entries would be, as EnabledBlacklistEntriesAreCreatedAndLeaveTheList shows. Each write
        // replaces the whole list with this row's entry.
        write("blacklist", "{\"" + id + "\":{\"meta\":{\"type\":\"/~/type/dev\",\"enabled\":false" + tag + "}}}");
        write("automode", std::string("\"") + c.automode + "\"");
        const int before = negativeDevices(*driver);
        detect(id, detected());
        EXPECT_EQ(c.created, negativeDevices(*driver) > before) << c.autoMark << " " << c.automode;
        // A device that gets created leaves the blacklist; one that stays refused remains on it.
        EXPECT_EQ(!c.created, scanner()->getDpValueObj("blacklist")->hasProperty(id));
    }
}

// A scanner whose creation hook refuses everything.
class DenyingScanner : public ScannerApp {
public:
    AllowCreation createAllowed(const std::string&, const schema::Device&) override { return AC_Denied; }
};

class ScannerDeny : public ScanFixture {
protected:
    void SetUp() override
    {
        // Calls the base of ScanFixture and passes over ScanFixture's own SetUp, which would put
        // interface 30 with an ordinary scanner before the factory below is in place.
        FieldFixture::SetUp();
        fieldDriver->makeFb = [](driver::Device& device, const std::string&) -> driver::Fb* {
            // Decides by the kind of device, not by the block's type, so the interface's block
            // becomes the refusing scanner.
            if (device.isNetworkInterface()) return new DenyingScanner();
            return new driver::Fb();
        };
        putInterface(30, "{" + scannerFb(kScannerType, "extended") + "}");
    }
};

// "extended" would create the device, but the hook says no, so it goes to the blacklist. The entry
// has the automatic mark, which is what a later "recheck" looks for, and is disabled. The device
// counts in "population" but not in "count".
TEST_F(ScannerDeny, RefusedDevicesAreBlacklistedAutomatically)
{
    detect("d", detected());
    const json::Value& entry = (*scanner()->getDpValueObj("blacklist"))["d"];
    EXPECT_EQ("true", entry["meta"]["tag"]["sys"]["autoBlacklisted"].stringify(0)) << entry.stringify(0);
    EXPECT_EQ("false", entry["meta"]["enabled"].stringify(0));
    EXPECT_EQ("1", value("population"));
    EXPECT_EQ("0", value("count"));
    EXPECT_EQ(0, negativeDevices(*driver));
}

// A scanner whose hooks a test sets.
class HookScanner : public ScannerApp {
public:
    // The hooks read public members each time they are asked, so a test can change them between
    // two detections. With the starting values the mode in "autoMember" decides alone.
    bool scannerEnabled() override { return enabled; }
    bool forceCreate() override { return force; }
    bool forceExtendedMode() override { return extended; }
    bool enabled = true;
    bool force = false;
    bool extended = false;
};

class ScannerHooks : public ScanFixture {
protected:
    void SetUp() override
    {
        // As in ScannerDeny, the factory has to be set before interface 30 is put, so
        // ScanFixture's SetUp is passed over.
        FieldFixture::SetUp();
        fieldDriver->makeFb = [](driver::Device& device, const std::string&) -> driver::Fb* {
            if (device.isNetworkInterface()) return new HookScanner();
            return new driver::Fb();
        };
        putInterface(30, "{" + scannerFb() + "}");
    }
};

// forceCreate makes up for a missing auto-member mode outside a scan, but not during one.
// forceExtendedMode lets "true" create during a scan, like "extended". A disabled scanner creates
// nothing, even with both other hooks set. getIsAutoMemberMode follows the data point alone: false
// for "false", true for "true" and "extended", whatever the hooks say.
TEST_F(ScannerHooks, HooksOverrideTheAutoMemberMode)
{
    struct Case {
        bool enabled, force, extended;
        const char* autoMember;
        bool scanning;
        bool created;
        bool autoMemberMode;
    } cases[] = {
        {true, true, false, "false", false, true, false},  {true, true, false, "false", true, false, false},
        {true, false, true, "true", true, true, true},     {true, false, false, "true", true, false, true},
        {false, false, false, "extended", false, false, true}, {false, true, true, "true", false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto* hooks = dynamic_cast<HookScanner*>(scanner());
        ASSERT_NE(nullptr, hooks);
        hooks->enabled = c.enabled;
        hooks->force = c.force;
        hooks->extended = c.extended;
        write("autoMember", std::string("\"") + c.autoMember + "\"");
        if (c.scanning) write("scan", "true");
        const int before = negativeDevices(*driver);
        detect("h" + std::to_string(n), detected());
        EXPECT_EQ(c.created, negativeDevices(*driver) > before) << "case " << n;
        EXPECT_EQ(c.autoMemberMode, hooks->getIsAutoMemberMode()) << "case " << n;
        if (c.scanning) write("scan", "false");
        ++n;
    }
}

// ---------------------------------------------------------------- host edits

class ScannerHostEdits : public ScanFixture {};

TEST_F(ScannerHostEdits, EnabledFoundEntriesBecomeDevicesThatEnterExistingWhenConfirmed)
{
    detect("a", detected());
    detect("b", detected());
    json::Value found = *scanner()->getDpValueObj("found");
    // A missing "enabled" counts as enabled, so "a" is created, while "b" says false and stays.
    // Entry "c" has no meta to judge and must be passed over without harm.
    found["a"]["meta"].removeProperty("enabled");
    found["b"]["meta"]["enabled"] = json::Value(false);
    found["c"] = parse(R"({"nometa":1})");
    write("found", found.stringify(0));
    // Exactly one device, so firstNegativeDevice below can only return the one made from "a".
    ASSERT_EQ(1, negativeDevices(*driver));
    const json::Value& after = *scanner()->getDpValueObj("found");
    EXPECT_FALSE(after.hasProperty("a"));
    EXPECT_TRUE(after.hasProperty("b"));
    driver::Device* created = firstNegativeDevice(*driver);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(driver->getChannel(std::string("20")), created->getChannel());
    // Copied now, because the device is confirmed by a PUT to its temporary address with the final
    // id in the body.
    const std::string uri = created->getUri().toString();
    // A device under a temporary id isn't listed in "existing"; it enters when the host confirms
    // it.
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30]})", value("existing"));

    // The host confirms it under its final id; nobody waited for it, so it is existing.
    json::Value confirmed(json::JT_Object);
    created->getCfg()->toJson(confirmed);
    confirmed["meta"]["id"] = json::Value(60);
    host("PUT", uri, confirmed.stringify(0));
    drain();
    ASSERT_NE(nullptr, driver->getDevice(60));
    // Device 60 goes to "autoinstall", whereas the automatic creation in the next test puts its
    // device into "installed".
    EXPECT_EQ(R"({"autoinstall":[60],"installed":[30]})", value("existing"));

    // Deleting it takes it out again.
    host("DELETE", "/~/60");
    drain();
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30]})", value("existing"));
}

// An automatically created device is pending until the host answers. Until then "count" stays 0,
// and even a completed scan is not "ready". The host's PUT with id 61 settles both: "count"
// becomes 1, "ready" becomes true and 61 joins the installed devices.
TEST_F(ScannerHostEdits, AutomaticCreationIsCountedOnceTheHostConfirms)
{
    write("autoMember", "\"extended\"");
    write("scan", "true");
    detect("a", detected());
    driver::Device* created = firstNegativeDevice(*driver);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ("0", value("count"));
    channel()->scanComplete("");
    EXPECT_EQ("false", value("ready")) << "the create request is still unanswered";
    json::Value confirmed(json::JT_Object);
    created->getCfg()->toJson(confirmed);
    confirmed["meta"]["id"] = json::Value(61);
    host("PUT", created->getUri().toString(), confirmed.stringify(0));
    drain();
    EXPECT_EQ("1", value("count"));
    EXPECT_EQ("true", value("ready"));
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30,61]})", value("existing"));
    // The pending entry was used up by the host's answer, so reporting the same device again finds
    // nothing to settle.
    EXPECT_FALSE(engine().getRequestHandler().handleDeviceCreated(driver->getDevice(61)));
}

// Entry "x" is enabled and becomes a device, so it leaves the list; "y" is disabled and stays
// there unchanged.
TEST_F(ScannerHostEdits, EnabledBlacklistEntriesAreCreatedAndLeaveTheList)
{
    write("blacklist", R"({"x":{"meta":{"type":"/~/type/dev","enabled":true}},"y":{"meta":{"enabled":false}}})");
    EXPECT_EQ(1, negativeDevices(*driver));
    EXPECT_EQ(R"({"y":{"meta":{"enabled":false}}})", value("blacklist"));
}

TEST_F(ScannerHostEdits, ExistingDropsDevicesThatAreGone)
{
    putDevice(51, "{}");
    putDevice(52, "{}");
    // Builds the list anew from the devices the driver has: the interface 30 and the two put
    // above.
    engine().initExistingDp();
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30,51,52]})", value("existing"));
    // The host's list is trimmed but not extended: 77 and 78 have no device and go, while 30 is
    // not put back although it exists.
    write("existing", R"({"autoinstall":[77],"installed":[51,52,78]})");
    EXPECT_EQ(R"({"autoinstall":[],"installed":[51,52]})", value("existing"));
    // Removing a device takes its id and the stale ones out in one pass.
    write("existing", R"({"autoinstall":[79],"installed":[51,52]})");
    host("DELETE", "/~/51");
    drain();
    EXPECT_EQ(R"({"autoinstall":[],"installed":[52]})", value("existing"));
}

// The host's answer to a created device asks for the id its channel holds: the device stays
// under its temporary id, and "existing" names no id the driver has no device for.
TEST_F(ScannerHostEdits, AnAnswerWithATakenIdLeavesNoStrangerInExisting)
{
    // Asks for id 20, which belongs to the channel, and is used twice: the first PUT brings in the
    // device at "/~/-2", the second plays the host's answer to it.
    const std::string answer = docText(kDeviceType, 20, R"("link":{"channel":"/~/20"})");
    host("PUT", "/~/-2", answer);
    drain();
    ASSERT_NE(nullptr, driver->getDevice(-2));
    host("PUT", "/~/-2", answer);
    drain();
    ASSERT_NE(nullptr, driver->getDevice(-2));
    // The id in the device's own document must stay in step with the key it is kept under, so
    // neither may have moved to 20.
    EXPECT_EQ(-2, driver->getDevice(-2)->getCfg()->getMeta()->getId());
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30]})", value("existing"));
    // Building the list from scratch gives the same result: the device under -2 is not listed, and
    // neither is 20.
    engine().initExistingDp();
    EXPECT_EQ(R"({"autoinstall":[],"installed":[30]})", value("existing"));
}

// ---------------------------------------------------------------- type requests

class ScannerTypes : public ScanFixture {
protected:
    // The member that makes the scanner ask the host for a type; reports without it go on
    // directly.
    const std::string progId = R"("programId":"9FFFFF0500000001")";

    // The pending type requests sent to the host, as their message ids.
    std::vector<int64_t> typeRequests()
    {
        std::vector<int64_t> ids;
        // Empties the router's record, so requests of other kinds are gone after the call. The ids
        // of the GET requests below "/~/type/dev/" are returned in the order of the record.
        for (auto& message : router.take()) {
            auto* r = dynamic_cast<rest::RestRequest*>(message.get());
            if (r && r->getMethod() == rest::GET && r->getUri().toString().find("/~/type/dev/") == 0)
                ids.push_back(r->getMsgId());
        }
        return ids;
    }
    // The body is JSON text, so a type name comes with its own quotes. The drain runs what the
    // scanner posted in consequence, so data points can be read right after the call.
    void answer(int64_t msgId, const std::string& body)
    {
        auto r = std::make_unique<rest::RestRequest>();
        ASSERT_TRUE(r->parse("{\"msgID\":" + std::to_string(msgId) + ",\"body\":" + body + "}"));
        process(std::move(r));
        drain();
    }
};

// Two devices with the same program id still cause two requests, one per device. Completion comes
// while both are open, so "ready" stays false through the first answer and turns true with the
// second. An empty answer is an answer too: "b" falls back to "/~/type/dev". The channel is told
// to stop once.
TEST_F(ScannerTypes, ReadyWaitsForEveryTypeAnswer)
{
    write("scan", "true");
    router.clear();
    detect("a", detected(progId));
    detect("b", detected(progId + R"(,"link":{"channel":"/~/20"})"));
    const std::vector<int64_t> ids = typeRequests();
    ASSERT_EQ(2u, ids.size());
    channel()->scanComplete("");
    EXPECT_EQ("false", value("ready"));
    answer(ids[0], "\"/~/type/dev/test/known\"");
    EXPECT_EQ("false", value("ready"));
    answer(ids[1], "\"\"");
    EXPECT_EQ("true", value("ready"));
    const json::Value& found = *scanner()->getDpValueObj("found");
    EXPECT_EQ("/~/type/dev/test/known", found["a"]["meta"]["type"].asString());
    EXPECT_EQ("/~/type/dev", found["b"]["meta"]["type"].asString());
    EXPECT_EQ(std::vector<std::string>({"start", "stop"}), channel()->calls);
}

// A type named by the host replaces the reported function blocks, so "fb" is gone from the created
// device. An empty text or a body that isn't a string names no type, and the blocks from the
// report are kept.
TEST_F(ScannerTypes, HostTypeReplacesTheFunctionBlocksOfTheDocument)
{
    struct Case {
        const char* body;
        const char* type;
        bool fbKept;
    } cases[] = {
        {"\"/~/type/dev/test/known\"", "/~/type/dev/test/known", false},
        {"\"\"", "", true},
        {"{}", "", true},
    };
    write("autoMember", "\"extended\"");
    int n = 0;
    for (const Case& c : cases) {
        router.clear();
        channel()->deviceDetected("t" + std::to_string(n++),
                                  document<schema::Device>("{\"meta\":{\"type\":\"\"," + progId +
                                                           R"(},"fb":{"x":{"meta":{"type":"/~/type/fb/x"}}}})"),
                                  "");
        const std::vector<int64_t> ids = typeRequests();
        ASSERT_EQ(1u, ids.size());
        answer(ids[0], c.body);
        driver::Device* created = firstNegativeDevice(*driver);
        ASSERT_NE(nullptr, created) << c.body;
        // An empty type in the table stands for the fallback. A created device gets the driver's
        // own type path here, without setDriverTypeAllowed having been called.
        const std::string expected = *c.type ? std::string(c.type) : "/~/type/dev/" + driver->getDriverType();
        EXPECT_EQ(expected, created->getCfg()->getMeta()->getType()) << c.body;
        EXPECT_EQ(c.fbKept, created->getCfg()->hasFb()) << c.body;
        // Removed so that firstNegativeDevice finds the next row's device and not this one.
        driver->deleteDevice(created);
    }
}

// Without a program id there is nothing to ask with, and the device goes directly to "found".
// After corvex() no request goes out even for a report that has the id.
TEST_F(ScannerTypes, CorvexModeAndMissingProgramIdSkipTheRequest)
{
    detect("a", detected());
    EXPECT_TRUE(typeRequests().empty());
    EXPECT_TRUE(scanner()->getDpValueObj("found")->hasProperty("a"));
    corvex();
    detect("b", detected(progId));
    EXPECT_TRUE(typeRequests().empty());
}

// While the router refuses, no answer can ever come, so a device must not be kept waiting. Both go
// to "found" without a type from the host, nothing stays pending, and the completed scan is
// "ready" at once.
TEST_F(ScannerTypes, UnsentTypeRequestGoesOnAtOnce)
{
    write("scan", "true");
    router.setRefuse(true);
    detect("a", detected(progId));
    detect("b", detected(progId));
    router.setRefuse(false);
    EXPECT_EQ(0u, engine().getRequestHandler().getPendingTypeCount());
    const json::Value& found = *scanner()->getDpValueObj("found");
    EXPECT_TRUE(found.hasProperty("a"));
    EXPECT_TRUE(found.hasProperty("b"));
    channel()->scanComplete("");
    EXPECT_EQ("true", value("ready"));
}

// The block is deleted with its type request open, and the interface no longer finds a scanner.
// The late answer has nobody to go to; the test makes no further check than that handling it ends
// well.
TEST_F(ScannerTypes, AnswersForADeletedScannerReachNobody)
{
    write("scan", "true");
    router.clear();
    detect("a", detected(progId));
    const std::vector<int64_t> ids = typeRequests();
    ASSERT_EQ(1u, ids.size());
    host("DELETE", "/~/30/fb/s");
    drain();
    EXPECT_EQ(nullptr, networkInterface()->getScanner(""));
    answer(ids[0], "\"/~/type/dev/test/known\"");
}

// Hands the message straight to the handler, past the matching by message id. An id it doesn't
// know is noted in the log at DEBUG level, so the capture must be in place before the call.
TEST_F(ScannerTypes, UnknownAnswerOnlyLetsTheQueueAdvance)
{
    ScannerApp* s = scanner();
    driver::app::ScannerRequestHandler& handler = s->getImpl()->getRequestHandler();
    rest::RestRequest stray;
    ASSERT_TRUE(stray.parse(R"({"msgID":123456,"body":"x"})"));
    LogCapture log(base::Logger::DEBUG);
    handler.handleMsg(stray);
    EXPECT_NE(std::string::npos, log.text().find("no pending message for msgId=123456"));
}

} // namespace
} // namespace testing
} // namespace kest
