// The start-up of the object server and the catalog: the steps and their log lines, the
// version test and the gateway locale, registration of a missing class, and what a start-up
// that failed leaves for the next one.
#include "OXA_driver/nss/NssReaderTestSupport.h"

#include "platform/nss/NssComError.h"

#include <functional>
#include <new>
#include <set>

using namespace nss_test;
using kest::base::Logger;
using kest::testing::LogCapture;

namespace {

class NssInit : public NssReaderTest {
protected:
    // init at the given level, with its result and log.
    int initLogged(std::string& text, Logger::Level level = Logger::DEBUG)
    {
        // The capture covers init alone, so the text has to be copied out before this object goes.
        LogCapture log(level);
        const int result = reader->init();
        text = log.text();
        return result;
    }
};

// The lines' texts, in the order they appear in the log.
std::vector<std::string> linesIn(const std::string& text, const std::vector<std::string>& wanted)
{
    std::vector<std::string> found;
    size_t at = 0;
    for (const std::string& line : wanted) {
        // The closing bracket before and the newline after make this match a whole message and not
        // a part of one. Each search begins behind the previous hit, so a log holding B before A
        // yields only A when A and B are wanted.
        const size_t next = text.find("]" + line + "\n", at);
        if (next == std::string::npos) break;
        found.push_back(line);
        at = next + 1;
    }
    return found;
}

TEST_F(NssInit, StartsTheServerAndTheCatalog)
{
    start(plantAndOffice());
    std::string text;
    EXPECT_EQ(NssDbManager::INIT_DONE, initLogged(text));
    const std::vector<std::string> steps = {"Enter",
                                            "Loading NSS object server...",
                                            "NSS version number: ",
                                            "NSS Turbo? = 0",
                                            "Successfully loaded the NSS object server.",
                                            "Successfully loaded the ldrf Catalog"};
    // Because linesIn stops at the first line it misses, a failure shows how far the start-up got.
    // The version line matches only when nothing follows its colon, so the planted database has an
    // empty version.
    EXPECT_EQ(steps, linesIn(text, steps)) << text;
    EXPECT_TRUE(contains(text, "][kest::lon_driver::NssDbManager::init]Enter\n")) << text;
    EXPECT_EQ(0u, LogCapture::count(text, "ERROR")) << text;
    EXPECT_TRUE(reader->isInitialised());

    std::vector<std::string> order;
    for (const nss::NssCall& call : calls().calls()) order.push_back(call.path);
    // The full sequence is compared, so an added, missing or moved call fails the test. The server
    // is asked whether it is open before and after opening, and the two settings are made before
    // objectServer.open.
    const std::vector<std::string> expected = {"platform.enterApartment",  "platform.getClassObject",
                                               "platform.createObjectServer", "objectServer.isOpen",
                                               "objectServer.setSetting13", "objectServer.setSetting19",
                                               "objectServer.open",        "objectServer.isOpen",
                                               "objectServer.networks",    "objectServer.version",
                                               "platform.createCatalog",   "platform.readRegistryString",
                                               "catalog.open",             "catalog.call13"};
    EXPECT_EQ(expected, order) << calls().dump();
    EXPECT_EQ(std::vector<std::string>{"false"}, calls().withOperation("setSetting19").at(0).arguments);
    EXPECT_EQ((std::vector<std::string>{"HKLM", "SOFTWARE\\LonWorks", "LonWorks Path", "260"}),
              calls().withOperation("readRegistryString").at(0).arguments);
    // Both the object server and the catalog have an operation named open. The catalog is opened
    // last, so back() picks its call, whose folder is the registry's path with \types added.
    EXPECT_EQ((std::vector<std::string>{"C:\\LonWorks\\types", "1"}), calls().withOperation("open").back().arguments);
    EXPECT_EQ(std::vector<std::string>{"5"}, calls().withOperation("call13").at(0).arguments);
}

TEST_F(NssInit, ASecondInitDoesNothing)
{
    ready(plantAndOffice());
    std::string text;
    EXPECT_EQ(NssDbManager::INIT_ALREADY, initLogged(text, Logger::TRACE));
    EXPECT_EQ(1u, LogCapture::count(text, "\n")) << text;
    EXPECT_TRUE(contains(text, "]Enter\n")) << text;
    EXPECT_TRUE(calls().calls().empty()) << calls().dump();
}

TEST_F(NssInit, VersionsFromThreePointTwentyAreTurbo)
{
    struct Case {
        const char* version;
        bool turbo;
    };
    // The parts are compared as whole numbers, so 3.2 is below 3.20. Empty parts are passed over,
    // which makes 3..25 count as 3 and 25, and letters after digits do no harm, as in 3.20a. A
    // part that begins with a letter does not count, and a lone 3 is not enough. A first number
    // too large for an int still counts as turbo.
    const Case cases[] = {{"3.20", true},  {"4.0", true},   {"3..25", true}, {"3.21.7", true}, {"10", true},
                          {"3.20a", true}, {".3.20", true}, {"3.19", false}, {"3.2", false},   {"2.99", false},
                          {"", false},     {"3", false},    {"abc", false},  {"3.x20", false}, {"99999999999.0", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.turbo, NssDbManager::isTurboVersion(c.version)) << c.version;
        nss::NssDatabase db = plantAndOffice();
        db.objectServer.version = nss::nssText(c.version);
        // Turbo versions copy the fourth locale, so the database must have at least four; the
        // other versions leave them alone.
        db.objectServer.locales->resize(4);
        start(db);
        std::string text;
        EXPECT_EQ(NssDbManager::INIT_DONE, initLogged(text)) << c.version << "\n" << text;
        EXPECT_TRUE(contains(text, std::string("]NSS version number: ") + c.version + "\n")) << text;
        EXPECT_TRUE(contains(text, c.turbo ? "]NSS Turbo? = 1\n" : "]NSS Turbo? = 0\n")) << c.version << "\n" << text;
        EXPECT_EQ(c.turbo ? 1u : 0u, calls().count("objectServer.setCurrentLocale")) << c.version;
    }
}

// A turbo server without GW_LOCALES gets one made from the fourth locale: its twenty settings
// copied in a fixed order, then five written.
TEST_F(NssInit, TurboServerGetsTheGatewayLocale)
{
    nss::NssDatabase db = plantAndOffice();
    db.objectServer.version = nss::nssText("3.20");
    db.objectServer.locales->resize(5);
    nss::NssLocale& model = db.objectServer.locales->at(3);
    model.name = u"L3";
    // The even positions from 8 to 46 are twenty settings. Each value is 1000 plus its position,
    // so a value copied to the wrong place would show. Position 20 then gets a text, to prove that
    // values other than numbers are copied too.
    for (int position = 8; position <= 46; position += 2) model.settings[position] = int32_t{1000 + position};
    model.settings[20] = nss::NssText(u"text");
    start(db);
    EXPECT_EQ(NssDbManager::INIT_DONE, reader->init());

    EXPECT_EQ(1u, calls().count("locales.itemNamed"));
    // Locales are asked for by a number that counts from 1: item 4 is the one planted at index 3.
    EXPECT_EQ(std::vector<std::string>{"4"}, calls().withOperation("item").at(0).arguments);
    EXPECT_EQ(std::vector<std::string>{"GW_LOCALES"}, calls().withOperation("add").at(0).arguments);
    std::vector<int> reads;
    for (const nss::NssCall& call : calls().withOperation("read")) {
        EXPECT_EQ("locales[L3].read", call.path);
        reads.push_back(std::stoi(call.arguments.at(0)));
    }
    EXPECT_EQ((std::vector<int>{40, 32, 34, 12, 14, 44, 46, 42, 36, 38, 16, 18, 8, 10, 28, 30, 20, 22, 24, 26}), reads);
    std::vector<int> writes;
    for (const nss::NssCall& call : calls().withOperation("write")) {
        EXPECT_EQ("locales[GW_LOCALES].write", call.path);
        writes.push_back(std::stoi(call.arguments.at(0)));
    }
    // Each of the first twenty writes uses the number just read plus one: 40 is read, 41 is
    // written. The last five writes, 13, 17, 41, 43 and 45, must follow the copying, or the copied
    // values would replace them.
    EXPECT_EQ((std::vector<int>{41, 33, 35, 13, 15, 45, 47, 43, 37, 39, 17, 19, 9, 11, 29, 31, 21, 23, 25, 27, 13, 17,
                                41, 43, 45}),
              writes);
    EXPECT_EQ("GW_LOCALES", standIn->currentLocale());
    const nss::NssLocale* gateway = standIn->locale("GW_LOCALES");
    ASSERT_NE(nullptr, gateway);
    // A write under an odd number lands in the setting one below it: 13 sets 12 and 17 sets 16.
    // These five hold the fixed values and no longer the model's.
    EXPECT_EQ(nss::NssValue(nss::NssText(u".")), gateway->settings.at(12));
    EXPECT_EQ(nss::NssValue(nss::NssText(u",")), gateway->settings.at(16));
    EXPECT_EQ(nss::NssValue(nss::NssText(u"LO")), gateway->settings.at(40));
    EXPECT_EQ(nss::NssValue(int32_t{7}), gateway->settings.at(42));
    EXPECT_EQ(nss::NssValue(int32_t{17}), gateway->settings.at(44));
    EXPECT_EQ(nss::NssValue(nss::NssText(u"text")), gateway->settings.at(20));
    // Setting 46 is not among the five written afterwards, so it still has the copied 1000 + 46.
    // The size of 20 shows that the odd numbers made no entries of their own.
    EXPECT_EQ(nss::NssValue(int32_t{1046}), gateway->settings.at(46));
    EXPECT_EQ(20u, gateway->settings.size());
}

TEST_F(NssInit, AnExistingGatewayLocaleIsMadeCurrentAsItIs)
{
    nss::NssDatabase db = plantAndOffice();
    db.objectServer.version = nss::nssText("4.0");
    // The planted locale has no settings at all, so a reader that filled it in would be caught by
    // the check for writes.
    db.objectServer.locales->push_back(nss::NssLocale{u"GW_LOCALES", {}});
    start(db);
    EXPECT_EQ(NssDbManager::INIT_DONE, reader->init());
    EXPECT_EQ(0u, calls().withOperation("add").size());
    EXPECT_EQ(0u, calls().withOperation("write").size());
    EXPECT_EQ("GW_LOCALES", standIn->currentLocale());
}

// Without the object server's class the reader registers it and asks again; a start-up that
// failed is tried again by the next init.
TEST_F(NssInit, AMissingClassIsRegisteredAndTriedAgain)
{
    nss::NssDatabase db = plantAndOffice();
    db.platform.lcaRegistered = false;
    // With the registry empty the LonWorks path is empty too, which is why the program's argument
    // below begins with \bin. Registration is still attempted.
    db.platform.registry.clear();
    start(db);
    std::string text;
    EXPECT_EQ(NssDbManager::INIT_FAILED, initLogged(text));
    // The class is looked up twice in one init, before and after the registration, and the same
    // error is logged both times.
    const std::vector<std::string> lines = {"LCA not found. Ret = 80040154", "Cannot get lonworks path from registry",
                                            "LCA not found. Ret = 80040154"};
    EXPECT_EQ(lines, linesIn(text, lines)) << text;
    EXPECT_FALSE(contains(text, "Successfully")) << text;
    const std::vector<nss::NssCall> runs = calls().withOperation("runProgram");
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{"regsvr32.exe", "open", "/s \"\\bin\\lcaobjsv.ocx\"", "1", "2000"}),
              runs[0].arguments);
    EXPECT_FALSE(reader->isInitialised());
    // A reader that did not start answers -1, gives the reason through lastError and sends no
    // events.
    EXPECT_EQ(-1, reader->getNetworks("Office"));
    EXPECT_EQ("the NSS object server did not start", reader->lastError());
    EXPECT_TRUE(recorder.events.empty());

    // The class becomes available only now. The same reader can then start, as the failed init
    // left nothing that would make it answer INIT_ALREADY.
    standIn->setClassRegistered(true);
    EXPECT_EQ(NssDbManager::INIT_DONE, reader->init());
    // A null name asks for all networks, so both Plant and Office are reported.
    reader->getNetworks(nullptr);
    EXPECT_EQ((std::vector<std::string>{"network Plant", "network Office"}), recorder.events);
}

TEST_F(NssInit, RegistrationUsesTheLonWorksPath)
{
    nss::NssDatabase db = plantAndOffice();
    db.platform.lcaRegistered = false;
    // With this set, running the registration program makes the class available, so the second
    // lookup succeeds and the error appears in the log only once.
    db.platform.registrationFixes = true;
    start(db);
    std::string text;
    EXPECT_EQ(NssDbManager::INIT_DONE, initLogged(text));
    EXPECT_EQ(1u, LogCapture::count(text, "]LCA not found. Ret = 80040154\n")) << text;
    EXPECT_EQ("/s \"C:\\LonWorks\\bin\\lcaobjsv.ocx\"", calls().withOperation("runProgram").at(0).arguments.at(2));
}

TEST_F(NssInit, WithoutACatalogTheStartUpIsCompleteAndFindsNoFiles)
{
    struct Case {
        const char* what;
        std::function<void(nss::NssDatabase&)> change;
        const char* line;
    };
    const Case cases[] = {
        {"no catalog", [](nss::NssDatabase& db) { db.catalog.present = false; }, "ldrf not found. Ret = 80040154"},
        {"no path", [](nss::NssDatabase& db) { db.platform.registry.clear(); }, "Cannot get lonworks path from registry"},
        {"other folder", [](nss::NssDatabase& db) { db.catalog.expectFolder = u"D:\\types"; },
         "ldrf failed to open catalog"},
        {"open fails", [](nss::NssDatabase& db) { db.catalog.openResult = 3; }, "ldrf failed to open catalog"},
    };
    for (const Case& c : cases) {
        nss::NssDatabase db = plantAndOffice();
        c.change(db);
        start(db);
        std::string text;
        // None of these catalog troubles makes init fail; they leave a log line, and call13 is
        // skipped.
        EXPECT_EQ(NssDbManager::INIT_DONE, initLogged(text)) << c.what;
        EXPECT_TRUE(contains(text, std::string("]") + c.line + "\n")) << c.what << "\n" << text;
        EXPECT_FALSE(contains(text, "Successfully loaded the ldrf Catalog")) << c.what;
        EXPECT_EQ(0u, calls().count("catalog.call13")) << c.what;
        reader->getNetworks("Office");
        // The networks are read as fully as with a catalog: the number of events is the same, yet
        // no resource file is asked for.
        EXPECT_EQ(officeEvents().size(), recorder.events.size()) << c.what;
        EXPECT_EQ(0u, calls().count("catalog.resourceFile")) << c.what;
        std::set<std::string> files;
        // Without an open catalog the lookup answers -1 and adds nothing to the set.
        EXPECT_EQ(-1, reader->getResFilesForProgId("9000010000000000", 6, files)) << c.what;
        EXPECT_TRUE(files.empty()) << c.what;
        // The events are cleared so that the next case counts only its own.
        recorder.clear();
        recorder.attach(*reader);
    }
}

TEST_F(NssInit, AServerThatDoesNotOpenIsStillUsed)
{
    nss::NssDatabase db = plantAndOffice();
    db.objectServer.opens = false;
    start(db);
    std::string text;
    // Failing to open is logged but not treated as an error of the start-up: init goes on and
    // still reports the server as loaded.
    EXPECT_EQ(NssDbManager::INIT_DONE, initLogged(text));
    EXPECT_TRUE(contains(text, "]Cannot open LCA\n")) << text;
    EXPECT_TRUE(contains(text, "]Successfully loaded the NSS object server.\n")) << text;
}

// An open server is not opened again, and its networks are taken all the same.
TEST_F(NssInit, AServerAlreadyOpenStillGivesItsNetworks)
{
    nss::NssDatabase db = plantAndOffice();
    db.objectServer.alreadyOpen = true;
    start(db);
    EXPECT_EQ(NssDbManager::INIT_DONE, reader->init());
    EXPECT_EQ(0u, calls().count("objectServer.open"));
    // The setting is tied to opening: a server found open gets neither, while its networks are
    // fetched regardless.
    EXPECT_EQ(0u, calls().count("objectServer.setSetting13"));
    EXPECT_EQ(1u, calls().count("objectServer.networks"));
    reader->getNetworks("Office");
    EXPECT_EQ(officeEvents().size(), recorder.events.size());
}

TEST_F(NssInit, AFailedStartUpIsTriedAgain)
{
    struct Case {
        const char* what;
        nss::NssDatabase db;
        const char* line;
    };
    // These two databases lack something for good, so unlike the injected faults they make the
    // second init fail as well.
    nss::NssDatabase noNetworks = plantAndOffice();
    noNetworks.objectServer.offersNetworks = false;
    nss::NssDatabase noLocales = plantAndOffice();
    noLocales.objectServer.version = nss::nssText("3.20");
    noLocales.objectServer.locales.reset();
    const Case cases[] = {
        {"version", nss::NssDatabase(plantAndOffice()).withFault("objectServer.version", nss::kErrFail, 1),
         ">COM failure while initialize"},
        {"server", nss::NssDatabase(plantAndOffice()).withFault("platform.createObjectServer", nss::kErrFail, 1),
         ">COM failure while initialize"},
        {"locale", nss::NssDatabase(plantAndOffice()).withFault("locales.add", nss::kErrFail, 1),
         ">COM failure while initialize"},
        {"no locales", noLocales, ">COM failure while initialize"},
        {"no networks", noNetworks, "The NSS object server offers no networks"},
    };
    for (const Case& c : cases) {
        nss::NssDatabase db = c.db;
        // The fault sits in locales.add, which is reached only by a turbo version without
        // GW_LOCALES. The version 3.20 and four locales are needed to get there; otherwise init
        // would succeed.
        if (std::string(c.what) == "locale") {
            db.objectServer.version = nss::nssText("3.20");
            db.objectServer.locales->resize(4);
        }
        start(db);
        std::string text;
        EXPECT_EQ(NssDbManager::INIT_FAILED, initLogged(text)) << c.what;
        // The bracket is put in front here, so the COM lines, which begin with their own angle
        // bracket, are looked for as ]>COM.
        EXPECT_TRUE(contains(text, std::string("]") + c.line + "\n")) << c.what << "\n" << text;
        EXPECT_FALSE(reader->isInitialised()) << c.what;
        EXPECT_EQ(-1, reader->getNetworks(nullptr)) << c.what;
        EXPECT_TRUE(recorder.events.empty()) << c.what;
        // The faults hit the first try only; what the database lacks stays lacking.
        const bool lasting = std::string(c.what).rfind("no ", 0) == 0;
        EXPECT_EQ(lasting ? NssDbManager::INIT_FAILED : NssDbManager::INIT_DONE, reader->init()) << c.what;
        // Each of the two inits asks for the object server anew, so a failed start-up does not
        // keep the server it had obtained.
        EXPECT_EQ(2u, calls().count("platform.createObjectServer")) << c.what;
    }
}

TEST_F(NssInit, OtherExceptionsEndTheStartUpToo)
{
    // A platform whose registry read throws what no COM call would.
    struct Throwing : nss::NssStandIn {
        using nss::NssStandIn::NssStandIn;
        std::optional<std::string> readRegistryString(const std::string&, const std::string&, const std::string&,
                                                      size_t) override
        {
            throw std::bad_alloc();
        }
    };
    nss::NssDatabase db = plantAndOffice();
    // An unregistered class makes the reader look up the registry path in order to register it, so
    // the exception strikes while the object server is being started and not later at the catalog.
    db.platform.lcaRegistered = false;
    Throwing platform(db);
    // The reader keeps using the platform it is given, so it is declared after it and destroyed
    // before it.
    NssDbManager own(&platform);
    LogCapture log(Logger::ERROR);
    // A std::bad_alloc is no COM error, yet it must not leave init: it becomes INIT_FAILED with a
    // log line of its own.
    EXPECT_EQ(NssDbManager::INIT_FAILED, own.init());
    EXPECT_TRUE(contains(log.text(), "]Nss failed to initialize\n")) << log.text();
}

TEST_F(NssInit, TheLonWorksPathEndsAtItsFirstZero)
{
    struct Case {
        std::string value;
        bool ok;
        std::string path;
    };
    // The 12 in the second case keeps the zero inside the string, and the path stops there after
    // C:\Lon. A value of 259 characters is still accepted and one of 260 is refused, which fits
    // the size of 260 that the registry read is given.
    const Case cases[] = {{"C:\\LonWorks", true, "C:\\LonWorks"},
                          {std::string("C:\\Lon\0Works", 12), true, "C:\\Lon"},
                          {"", true, ""},
                          {std::string(259, 'p'), true, std::string(259, 'p')},
                          {std::string(260, 'p'), false, ""}};
    for (const Case& c : cases) {
        nss::NssDatabase db;
        db.withLonWorksPath(c.value);
        start(db);
        // init, which otherwise enters the apartment first, is not run here, so the test does it
        // by hand.
        standIn->enterApartment();
        // The old content shows that the path is always overwritten: the refused value leaves it
        // empty, not stale.
        std::string path = "stale";
        EXPECT_EQ(c.ok, reader->getLonWorksPath(path)) << c.value.size();
        EXPECT_EQ(c.path, path) << c.value.size();
    }
}

TEST(NssDbManagerInstance, OneReaderWhoseContextEveryCallReplaces)
{
    int first = 0;
    int second = 0;
    NssDbManager* reader = NssDbManager::getInstance(&first);
    // Another context does not make another reader, and asking for the reader does not start it
    // up.
    EXPECT_EQ(reader, NssDbManager::getInstance(&second));
    EXPECT_FALSE(reader->isInitialised());
}

} // namespace
