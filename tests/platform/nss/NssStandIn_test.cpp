// The object server's stand-in: the object model over a database, the call log, faults by
// operation path, absent objects, the apartment's thread and the platform's answers.
#include "platform/nss/NssTestSupport.h"

#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "platform/nss/NssComError.h"
#include "platform/nss/NssDatabaseReader.h"
#include "platform/nss/NssStandIn.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace nss;

namespace {

// The stand-in with the apartment entered and the object server made.
struct Started {
    explicit Started(NssDatabase db) : standIn(std::move(db))
    {
        standIn.enterApartment();
        EXPECT_EQ(kOk, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
        server = standIn.createObjectServer();
    }
    // The index counts from one. Each use makes new calls to networks() and item(), which are
    // logged and can be hit by faults, so tests that count calls must allow for them. The server
    // must offer networks, since the result is dereferenced unchecked.
    std::shared_ptr<INssNetwork> network(int32_t index) { return server->networks()->item(index); }
    std::shared_ptr<INssChannel> channel(int32_t network, int32_t index)
    {
        // The parameter hides the method of the same name, hence this->.
        return this->network(network)->channels()->item(index);
    }

    // Declared before server, so it is destroyed after it and outlives the pointer held here.
    NssStandIn standIn;
    std::shared_ptr<INssObjectServer> server;
};

// The example file, whose fifth locale has settings.
NssDatabase example()
{
    NssDatabase db;
    EXPECT_TRUE(NssDatabaseReader::readText(nss_test::kExampleJson, db).ok);
    return db;
}

// Turns a thrown NssComError into its code so that tests can compare it, with kOk for a call that
// returns. Other exceptions pass through and fail the test. The call's own result is dropped, so
// this does not tell a null object from a real one.
uint32_t failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const NssComError& e) {
        return e.code();
    }
    return kOk;
}

TEST(NssStandIn, RecordsEveryOperationUnderItsPath)
{
    // The path of an operation grows from the objects it was reached through. Here the networks,
    // channels, devices and routers appear by name and the system by its position, as systems[1].
    Started s(nss_test::plantAndOffice());
    std::shared_ptr<INssChannel> tp1 = s.channel(2, 1);
    EXPECT_EQ(10, tp1->devices()->item(1)->handle());
    EXPECT_EQ(u"2A", s.network(2)->systems()->item(1)->domainId());
    std::shared_ptr<INssRouterSide> far = tp1->routers()->item(1)->side12();
    EXPECT_EQ(2, far->channel()->handle());

    const std::vector<NssCall>& calls = s.standIn.callLog().calls();
    // The entries up to calls[4] are read by position below, so fewer than five must stop the
    // test.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ("platform.enterApartment", calls[0].path);
    EXPECT_EQ("platform.getClassObject", calls[1].path);
    EXPECT_EQ(std::vector<std::string>{NssStandIn::OBJECT_SERVER_CLASS}, calls[1].arguments);
    EXPECT_EQ("platform.createObjectServer", calls[2].path);
    EXPECT_EQ("objectServer.networks", calls[3].path);
    EXPECT_EQ("networks.item", calls[4].path);
    // Arguments are logged as text, so the index 2 appears as "2".
    EXPECT_EQ(std::vector<std::string>{"2"}, calls[4].arguments);
    const NssCallLog& log = s.standIn.callLog();
    EXPECT_EQ(1u, log.count("networks[Office].channels[TP1].devices.item")) << log.dump();
    EXPECT_EQ(1u, log.count("networks[Office].channels[TP1].devices[d10].handle")) << log.dump();
    EXPECT_EQ(1u, log.count("networks[Office].systems[1].domainId")) << log.dump();
    EXPECT_EQ(1u, log.count("networks[Office].channels[TP1].routers[R7].side12.channel")) << log.dump();
    // The side's channel is the channel itself.
    EXPECT_EQ(1u, log.count("networks[Office].channels[TP2].handle")) << log.dump();
    // Matches the last part of a path as a whole: the one channels() call made by s.channel(2, 1)
    // counts, while the two-sided router's "channel" does not.
    EXPECT_EQ(1u, log.withOperation("channels").size());
}

TEST(NssStandIn, FaultsHitTheOperationsTheirPathNames)
{
    struct Case {
        const char* at;
        // Zero makes the fault hit each call; a positive number picks that one call, counted from
        // one.
        int call;
        // Channel (network, index) whose devices() is tried three times, and what each gives.
        int network;
        int channel;
        std::vector<uint32_t> results;
    };
    const uint32_t p = kErrPointer;
    // Office is network 2 and TP2 its channel 2, so a bracket may hold either the name or the
    // position. The path with Plant in it leaves Office's TP2 alone although the channel part
    // matches. With call 2 the three tries give 0, p, 0.
    const Case cases[] = {
        {"networks[Office].channels[2].devices", 0, 2, 2, {p, p, p}},
        {"networks[Office].channels[2].devices", 0, 2, 1, {0, 0, 0}},
        {"networks[2].channels[TP2].devices", 0, 2, 2, {p, p, p}},
        {"networks[Plant].channels[TP2].devices", 0, 2, 2, {0, 0, 0}},
        // No brackets: every entry.
        {"networks.channels.devices", 0, 1, 1, {p, p, p}},
        {"networks[Office].channels.devices", 0, 2, 1, {p, p, p}},
        {"networks[Office].channels[2].devices", 2, 2, 2, {0, p, 0}},
        // Another operation, or an object path alone, hits nothing here.
        {"networks[Office].channels[2].routers", 0, 2, 2, {0, 0, 0}},
        {"networks[Office].channels[2]", 0, 2, 2, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Started s(NssDatabase(nss_test::plantAndOffice()).withFault(c.at, kErrPointer, c.call));
        std::shared_ptr<INssChannel> channel = s.channel(c.network, c.channel);
        std::vector<uint32_t> results;
        for (int i = 0; i < 3; ++i) results.push_back(failureOf([&] { channel->devices(); }));
        EXPECT_EQ(c.results, results) << c.at << " call " << c.call;
    }
}

TEST(NssStandIn, FaultsOnPlatformOperationsAreTheirResults)
{
    // Platform operations report failure through what they return, not by throwing: a code, an
    // empty value, a null object with a code, or false. The fault on getClassObject is for call 1
    // alone, so the second try below succeeds.
    NssStandIn standIn(NssDatabase(nss_test::plantAndOffice())
                           .withFault("platform.getClassObject", 0x80070005, 1)
                           .withFault("platform.readRegistryString", kErrFail)
                           .withFault("platform.createCatalog", 0x80040111)
                           .withFault("platform.runProgram", kErrFail));
    standIn.enterApartment();
    EXPECT_EQ(0x80070005u, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    EXPECT_EQ(kOk, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    EXPECT_FALSE(standIn.readRegistryString("HKLM", "SOFTWARE\\LonWorks", "LonWorks Path", 260));
    // Starts as success, so the code checked below must have been written by createCatalog.
    uint32_t result = 0;
    EXPECT_EQ(nullptr, standIn.createCatalog(NssStandIn::CATALOG_CLASS, NssStandIn::CATALOG_INTERFACE, result));
    EXPECT_EQ(0x80040111u, result);
    EXPECT_FALSE(standIn.runProgram("regsvr32.exe", "open", "/s x", 1, 2000));
}

TEST(NssStandIn, AFaultPathThatIsNoPathIsLeftOutWithAnError)
{
    kest::testing::LogCapture log(kest::base::Logger::ERROR);
    // One path has a bracket that is never closed, the other an empty part between two dots. Both
    // are reported, and the database still works without them, as the call to name() shows.
    Started s(NssDatabase(nss_test::plantAndOffice()).withFault("networks[Office", kErrFail).withFault("a..b", 1));
    EXPECT_EQ(kOk, failureOf([&] { s.network(2)->name(); }));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("fault path 'networks[Office' is not an operation path")) << text;
    EXPECT_NE(std::string::npos, text.find("fault path 'a..b'")) << text;
}

TEST(NssStandIn, CollectionsCountFromOne)
{
    Started s(nss_test::plantAndOffice());
    std::shared_ptr<INssNetworks> networks = s.server->networks();
    EXPECT_EQ(2, networks->count());
    EXPECT_EQ(u"Plant", networks->item(1)->name());
    EXPECT_EQ(u"Office", networks->item(2)->name());
    // 0 and 3 lie just outside the valid 1 to 2. INT32_MIN catches a conversion to a zero-based
    // index made before the range check, since subtracting one from it overflows.
    for (const int32_t index : {0, 3, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(kErrBadIndex, failureOf([&] { networks->item(index); })) << index;
    std::shared_ptr<INssDevices> devices = s.channel(2, 2)->devices();
    EXPECT_EQ(kErrBadIndex, failureOf([&] { devices->item(2); }));
}

TEST(NssStandIn, AbsentObjectsAreNull)
{
    NssDatabase db = nss_test::plantAndOffice();
    // Vector positions count from zero, so this is the network reached below as s.network(2), and
    // channels->at(1) is s.channel(2, 2). The edits come before Started is built, because it works
    // on a copy.
    NssNetwork& office = db.networks[1];
    office.niDevices->push_back(NssNiDevice{77, true});
    office.channels->at(1).devices.reset();
    // The model's second side is what side12() returns, and its first side is what side13()
    // returns. Removing second therefore makes side12() null, and the bad channel number given to
    // first shows up through side13().
    office.channels->at(1).routers->at(0).second.reset();
    office.channels->at(0).routers->at(0).first->channel = 9; // no such channel
    Started s(db);

    std::shared_ptr<INssNetwork> network = s.network(2);
    std::shared_ptr<INssNiDevices> interfaces = network->niDevices();
    ASSERT_TRUE(interfaces);
    // The entry of another kind still counts and keeps its position; asking for it gives null
    // rather than the bad index error.
    EXPECT_EQ(2, interfaces->count());
    EXPECT_EQ(11, interfaces->item(1)->deviceHandle());
    EXPECT_EQ(nullptr, interfaces->item(2)) << "an entry of another kind";
    EXPECT_EQ(nullptr, s.channel(2, 2)->devices());
    EXPECT_EQ(nullptr, s.channel(2, 2)->routers()->item(1)->side12());
    // A side naming a channel that does not exist is itself still there; only its channel() is
    // null.
    EXPECT_EQ(nullptr, s.channel(2, 1)->routers()->item(1)->side13()->channel());
    EXPECT_EQ(nullptr, s.channel(2, 1)->devices()->item(2)->deviceTemplate());
    EXPECT_EQ(u"T1", s.channel(2, 1)->devices()->item(1)->deviceTemplate()->first());

    NssDatabase none = nss_test::plantAndOffice();
    none.objectServer.offersNetworks = false;
    none.objectServer.locales.reset();
    Started bare(none);
    EXPECT_EQ(nullptr, bare.server->networks());
    EXPECT_EQ(nullptr, bare.server->locales());
    EXPECT_EQ(nullptr, bare.standIn.createObjectServer()->networks());
}

TEST(NssStandIn, ObjectsBelongToTheThreadThatEnteredTheApartment)
{
    NssStandIn standIn(nss_test::plantAndOffice());
    // Before the apartment: nothing is found.
    EXPECT_EQ(kErrNotInitialized, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    // The same condition is reported in two ways: getClassObject returns the code, while
    // createObjectServer throws it.
    EXPECT_EQ(kErrNotInitialized, failureOf([&] { standIn.createObjectServer(); }));

    std::shared_ptr<INssObjectServer> server;
    // The objects are made on a second thread, which then owns them. Joining it before server is
    // read avoids a data race and leaves this thread as the outsider for the calls below.
    std::thread owner([&] {
        standIn.enterApartment();
        standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS);
        server = standIn.createObjectServer();
    });
    owner.join();
    ASSERT_TRUE(server);
    EXPECT_EQ(kErrWrongThread, failureOf([&] { server->networks(); }));
    EXPECT_EQ(kErrWrongThread, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    // Entering from another thread does not move the objects.
    standIn.enterApartment();
    EXPECT_EQ(kErrWrongThread, failureOf([&] { server->version(); }));
}

TEST(NssStandIn, ClassRegistrationAndTheProgramRunner)
{
    NssDatabase db = nss_test::plantAndOffice();
    // The class starts out unregistered. Running the registration program changes nothing until
    // registrationFixes is set, which the second half of the test does.
    db.platform.lcaRegistered = false;
    NssStandIn standIn(db);
    standIn.enterApartment();
    EXPECT_EQ(kErrClassNotRegistered, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    EXPECT_EQ(kErrClassNotRegistered, failureOf([&] { standIn.createObjectServer(); }));
    // Nothing is started, whatever it is asked to run.
    EXPECT_FALSE(standIn.runProgram("regsvr32.exe", "open", "/s \"C:\\x\\bin\\lcaobjsv.ocx\"", 1, 2000));
    EXPECT_EQ(kErrClassNotRegistered, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    const std::vector<NssCall> runs = standIn.callLog().withOperation("runProgram");
    ASSERT_EQ(1u, runs.size());
    // Numbers are logged as text beside the strings. The extra parentheses keep the preprocessor
    // from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<std::string>{"regsvr32.exe", "open", "/s \"C:\\x\\bin\\lcaobjsv.ocx\"", "1", "2000"}),
              runs[0].arguments);
    standIn.setClassRegistered(true);
    EXPECT_EQ(kOk, standIn.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    EXPECT_EQ(kErrClassNotRegistered, standIn.getClassObject("{00000000-0000-0000-0000-000000000000}"));

    db.platform.registrationFixes = true;
    NssStandIn fixing(db);
    fixing.enterApartment();
    // Another program leaves the class unregistered even with registrationFixes set; regsvr32.exe
    // then registers it.
    EXPECT_FALSE(fixing.runProgram("other.exe", "open", "", 1, 2000));
    EXPECT_EQ(kErrClassNotRegistered, fixing.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    EXPECT_TRUE(fixing.runProgram("regsvr32.exe", "open", "/s x", 1, 2000));
    EXPECT_EQ(kOk, fixing.getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
}

TEST(NssStandIn, RegistryValuesFitTheirBuffer)
{
    NssDatabase db;
    // The longest path a 260-byte buffer holds: 259 characters plus the terminating zero.
    db.withLonWorksPath(std::string(259, 'p'));
    db.platform.registry["HKLM\\SOFTWARE\\Other"]["LonWorks Path"] = "x";
    NssStandIn standIn(db);
    standIn.enterApartment();
    EXPECT_EQ(std::string(259, 'p'), standIn.readRegistryString("HKLM", "SOFTWARE\\LonWorks", "LonWorks Path", 260));
    // Its terminating zero makes 260 bytes: one less does not hold it.
    EXPECT_FALSE(standIn.readRegistryString("HKLM", "SOFTWARE\\LonWorks", "LonWorks Path", 259));
    // The value name must match as a whole, and so must the root key: neither "Path" nor HKCU
    // finds the entry.
    EXPECT_FALSE(standIn.readRegistryString("HKLM", "SOFTWARE\\LonWorks", "Path", 260));
    EXPECT_FALSE(standIn.readRegistryString("HKCU", "SOFTWARE\\LonWorks", "LonWorks Path", 260));
    EXPECT_EQ(std::string("x"), standIn.readRegistryString("HKLM", "SOFTWARE\\Other", "LonWorks Path", 260));
}

TEST(NssStandIn, ObjectServerStates)
{
    NssDatabase db = nss_test::plantAndOffice();
    {
        // Works on a copy of db, so opening this server does not carry over to the ones built
        // further down.
        Started s(db);
        EXPECT_EQ(0, s.server->isOpen());
        s.server->setSetting13(false);
        s.server->open();
        // Open is reported as a number where any value but zero counts, so the test does not pin
        // it to 1.
        EXPECT_NE(0, s.server->isOpen());
        EXPECT_EQ(std::vector<std::string>{"false"},
                  s.standIn.callLog().withOperation("setSetting13").at(0).arguments);
    }
    db.objectServer.alreadyOpen = true;
    EXPECT_NE(0, Started(db).server->isOpen());
    db.objectServer.alreadyOpen = false;
    // open() then returns without an error although the server stays closed; isOpen() is the way
    // to find out.
    db.objectServer.opens = false;
    Started closed(db);
    closed.server->open();
    EXPECT_EQ(0, closed.server->isOpen());
}

TEST(NssStandIn, LocalesAreFoundAddedReadAndWritten)
{
    Started s(example());
    std::shared_ptr<INssLocales> locales = s.server->locales();
    EXPECT_EQ(5, locales->count());
    // An unknown name gives the same error as an index out of range.
    EXPECT_EQ(kErrBadIndex, failureOf([&] { locales->itemNamed(u"GW_LOCALES"); }));
    std::shared_ptr<INssLocale> model = locales->item(5);
    EXPECT_EQ(NssValue(NssText(u"x")), model->read(8));
    EXPECT_EQ(NssValue(int32_t{3}), model->read(10));
    EXPECT_EQ(NssValue(NssText()), model->read(12)) << "a setting the database leaves out";
    for (const int position : {7, 9, 47, 48})
        EXPECT_EQ(kErrMemberNotFound, failureOf([&] { model->read(position); })) << position;
    // Reading and writing use different positions: the odd one writes what the even one before it
    // reads. So 8, good for reading, is refused here, and the value written at 13 below is read
    // back at 12.
    for (const int position : {8, 48, 7})
        EXPECT_EQ(kErrMemberNotFound, failureOf([&] { model->write(position, NssValue(1)); })) << position;

    std::shared_ptr<INssLocale> added = locales->add(u"GW_LOCALES");
    added->write(13, NssValue(NssText(u".")));
    added->write(43, NssValue(int32_t{7}));
    EXPECT_EQ(6, locales->count());
    EXPECT_EQ(NssValue(NssText(u".")), locales->itemNamed(u"GW_LOCALES")->read(12));
    s.server->setCurrentLocale(added);
    EXPECT_EQ("GW_LOCALES", s.standIn.currentLocale());
    // Shows the database's own entry, where settings are stored under the even reading position:
    // the 7 written at 43 is found at 42.
    const NssLocale* live = s.standIn.locale("GW_LOCALES");
    ASSERT_NE(nullptr, live);
    EXPECT_EQ(NssValue(int32_t{7}), live->settings.at(42));
    EXPECT_EQ(kErrPointer, failureOf([&] { s.server->setCurrentLocale(nullptr); }));
    const std::vector<NssCall> writes = s.standIn.callLog().withOperation("write");
    // Refused writes are logged as well: the three tried on the model come first, so the two on
    // GW_LOCALES are at 3 and 4.
    ASSERT_EQ(5u, writes.size());
    EXPECT_EQ("locales[GW_LOCALES].write", writes[3].path);
    EXPECT_EQ((std::vector<std::string>{"43", "7"}), writes[4].arguments);
}

TEST(NssStandIn, CatalogOpensItsFolderAndFindsFiles)
{
    struct Case {
        const char* folder;
        int32_t openResult;
        int32_t rc;
        int32_t handle;
    };
    // The first case opens. The second asks for a folder other than the expected one and gets 2.
    // The third has the right folder, but the database's openResult of 7 wins. A failed open gives
    // handle 0.
    for (const Case c : {Case{"C:\\LonWorks\\types", 0, 0, 5}, Case{"C:\\Other\\types", 0, 2, 0},
                         Case{"C:\\LonWorks\\types", 7, 7, 0}}) {
        NssDatabase db = nss_test::plantAndOffice();
        db.catalog.openResult = c.openResult;
        NssStandIn standIn(db);
        standIn.enterApartment();
        // Starts as something other than kOk, as handle below starts at -1, so the checks prove
        // that both were written.
        uint32_t created = 1;
        std::shared_ptr<INssCatalog> catalog =
            standIn.createCatalog(NssStandIn::CATALOG_CLASS, NssStandIn::CATALOG_INTERFACE, created);
        ASSERT_TRUE(catalog);
        EXPECT_EQ(kOk, created);
        NssText name;
        EXPECT_NE(0, catalog->resourceFile(5, u"9000010000000000", 6, 0, 0, name)) << "not open yet";
        int32_t handle = -1;
        EXPECT_EQ(c.rc, catalog->open(nssText(c.folder), 1, handle)) << c.folder;
        EXPECT_EQ(c.handle, handle);
        // After a failed open the catalog answers 6 to the same query that finds std.fmt once it
        // is open.
        const int32_t found = catalog->resourceFile(5, u"9000010000000000", 6, 1, 0, name);
        EXPECT_EQ(c.rc == 0 ? 0 : 6, found);
        if (c.rc != 0) continue;
        EXPECT_EQ(u"std.fmt", name);
        // With the right handle, a query that matches no file gives 1, whether the fourth argument
        // differs (2 for 1) or the third (5 for 6). The handle has to be the 5 that open gave; 4
        // is refused.
        EXPECT_EQ(1, catalog->resourceFile(5, u"9000010000000000", 6, 2, 0, name));
        EXPECT_EQ(1, catalog->resourceFile(5, u"9000010000000000", 5, 1, 0, name));
        EXPECT_NE(0, catalog->resourceFile(4, u"9000010000000000", 6, 1, 0, name));
        EXPECT_EQ(0, catalog->call13(handle));
    }
    NssDatabase absent = nss_test::plantAndOffice();
    absent.catalog.present = false;
    NssStandIn standIn(absent);
    standIn.enterApartment();
    uint32_t created = 0;
    EXPECT_EQ(nullptr, standIn.createCatalog(NssStandIn::CATALOG_CLASS, NssStandIn::CATALOG_INTERFACE, created));
    EXPECT_EQ(kErrClassNotRegistered, created);
    NssStandIn present(nss_test::plantAndOffice());
    present.enterApartment();
    // The catalog is present but asked for under an unknown interface. That gives null too, with a
    // code different from the one for a missing class, so the two causes can be told apart.
    EXPECT_EQ(nullptr, present.createCatalog(NssStandIn::CATALOG_CLASS, "{00000000-0000-0000-0000-000000000000}", created));
    EXPECT_EQ(0x80004002u, created);
}

TEST(NssStandIn, AFileThatCannotBeUsedLeavesAMachineWithoutNetworkServices)
{
    kest::testing::TempDir dir("nssdb");
    const std::string bad = dir.write("nss.json", R"({"networks": [{"name": "N", "channels": [{"handle": "1"}]}]})");
    kest::testing::LogCapture log(kest::base::Logger::INFO);
    std::unique_ptr<NssStandIn> standIn = NssStandIn::fromFile(bad);
    const std::string text = log.text();
    // One line break at INFO level means the refusal is logged as a single line, with no second
    // message beside it.
    EXPECT_EQ(1u, kest::testing::LogCapture::count(text, "\n")) << text;
    EXPECT_NE(std::string::npos, text.find("NSS database not used: " + bad + ": /networks/0/channels/0/handle"))
        << text;
    standIn->enterApartment();
    EXPECT_EQ(kErrClassNotRegistered, standIn->getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    uint32_t created = 0;
    EXPECT_EQ(nullptr, standIn->createCatalog(NssStandIn::CATALOG_CLASS, NssStandIn::CATALOG_INTERFACE, created));
    EXPECT_FALSE(standIn->readRegistryString("HKLM", "SOFTWARE\\LonWorks", "LonWorks Path", 260));
}

TEST(NssStandIn, AFileOthersCanReadIsUsedWithoutItsKeys)
{
    kest::testing::TempDir dir("nssdb");
    const std::string path = dir.write("nss.json", nss_test::kExampleJson);
    // 0644 lets the group and others read, which the reader answers by dropping keys and not by
    // refusing the file.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    kest::testing::LogCapture log(kest::base::Logger::INFO);
    std::unique_ptr<NssStandIn> standIn = NssStandIn::fromFile(path);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("NSS database " + path + " can be read by others: its keys are ignored"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("0123456789AB")) << "the key itself is never shown";
    standIn->enterApartment();
    EXPECT_EQ(kOk, standIn->getClassObject(NssStandIn::OBJECT_SERVER_CLASS));
    // The example file has one network, so Office is item 1 here, not 2 as in plantAndOffice().
    std::shared_ptr<INssDevice> d10 =
        standIn->createObjectServer()->networks()->item(1)->channels()->item(1)->devices()->item(1);
    EXPECT_EQ(u"d10", d10->name());
    // The dropped key reads as an empty text instead of raising an error, while the device's name
    // is there as usual.
    EXPECT_EQ(u"", d10->authenticationKey());
}

} // namespace
