// The network database's file form: every member read into the model, defaults for what is
// left out, and a file with one bad entry refused whole with the entry named.
#include "platform/nss/NssTestSupport.h"

#include "kest/TempDir.h"
#include "platform/nss/NssDatabaseReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using nss::NssDatabase;
using nss::NssDatabaseReader;
using nss::nssText;

namespace {

// Parses a text the caller expects to be accepted. A refusal is recorded with EXPECT rather than
// ASSERT, because gtest's ASSERT macros need a function returning void; the test then goes on with
// the database as it stands.
NssDatabase read(const std::string& json)
{
    NssDatabase db;
    const NssDatabaseReader::Result result = NssDatabaseReader::readText(json, db);
    EXPECT_TRUE(result.ok) << result.error;
    return db;
}

TEST(NssDatabaseReader, ReadsEveryMemberOfTheExample)
{
    const NssDatabase db = read(nss_test::kExampleJson);
    EXPECT_TRUE(db.platform.lcaRegistered);
    EXPECT_TRUE(db.platform.registrationFixes);
    // The outer map is keyed by root and subkey joined with a backslash, the inner one by value
    // name. A missing key makes at() throw, which gtest reports as a failure of this test.
    EXPECT_EQ("C:\\LonWorks", db.platform.registry.at("HKLM\\SOFTWARE\\LonWorks").at("LonWorks Path"));
    EXPECT_EQ(nssText("3.20"), db.objectServer.version);
    // The collection can be absent, so this has to hold before the lines below go through the
    // arrow.
    ASSERT_TRUE(db.objectServer.locales);
    ASSERT_EQ(5u, db.objectServer.locales->size());
    const nss::NssLocale& model = db.objectServer.locales->at(4);
    // A setting holds one of several types, and std::get throws if it holds another one. These two
    // lines therefore also prove that a JSON string became a text and a JSON number an int32_t.
    EXPECT_EQ(nssText("x"), std::get<nss::NssText>(model.settings.at(8)));
    EXPECT_EQ(3, std::get<int32_t>(model.settings.at(10)));
    EXPECT_EQ(5, db.catalog.handle);
    EXPECT_EQ(nssText("C:\\LonWorks\\types"), db.catalog.expectFolder);
    ASSERT_EQ(1u, db.catalog.files.size());
    EXPECT_EQ(nssText("std.fpt"), db.catalog.files[0].name);

    ASSERT_EQ(1u, db.networks.size());
    const nss::NssNetwork& office = db.networks[0];
    EXPECT_EQ(nssText("Office"), office.name);
    EXPECT_EQ(12, office.handle);
    EXPECT_EQ(1, office.openState);
    ASSERT_TRUE(office.systems && office.systems->size() == 1);
    EXPECT_EQ(nssText("2A"), office.systems->at(0).domainId);
    // Subsystems nest: this goes from the system to its first subsystem and on to that one's first
    // subsystem. The indexes are positions in C++ vectors and count from zero, unlike those in
    // fault paths.
    const nss::NssSubsystem& floor = office.systems->at(0).subsystems->at(0).subsystems->at(0);
    EXPECT_EQ(nssText("Floor2"), floor.name);
    EXPECT_EQ(10, floor.appDevices->at(0).handle);
    EXPECT_EQ(7, floor.routers->at(0).handle);
    ASSERT_EQ(2u, office.niDevices->size());
    EXPECT_TRUE(office.niDevices->at(1).otherKind);

    const nss::NssDevice& d10 = office.channels->at(0).devices->at(0);
    EXPECT_EQ(3, d10.node);
    EXPECT_EQ(1, d10.subnet);
    EXPECT_EQ(nssText("05001A2B3C4D"), d10.neuronId);
    ASSERT_TRUE(d10.deviceTemplate);
    EXPECT_EQ(nssText("E1"), d10.deviceTemplate->second);
    EXPECT_EQ(nssText("0123456789AB"), d10.authenticationKey);
    const nss::NssRouter& r7 = office.channels->at(0).routers->at(0);
    // Two entries under "sides" fill first and second in list order; both are checked here because
    // the next lines dereference them.
    ASSERT_TRUE(r7.first && r7.second);
    EXPECT_EQ(1, r7.first->channel);
    EXPECT_EQ(nssText("050000000002"), r7.second->neuronId);
    // "devices": null is a channel without a devices collection.
    EXPECT_FALSE(office.channels->at(1).devices);
    EXPECT_TRUE(office.channels->at(1).routers && office.channels->at(1).routers->empty());

    ASSERT_EQ(2u, db.faults.size());
    // The path is kept as text. Its [2] counts from one, so it means the channel found above at
    // vector position 1.
    EXPECT_EQ("networks[Office].channels[2].devices", db.faults[0].at);
    EXPECT_EQ(0x80004003u, db.faults[0].code);
    EXPECT_EQ(0x80004005u, db.faults[1].code);
    // A call number limits the fault to that one call, here the second; zero means it hits each
    // time.
    EXPECT_EQ(2, db.faults[1].call);
}

TEST(NssDatabaseReader, LeftOutMembersTakeTheirDefaults)
{
    // The one side is an empty object, not a missing one, so the router gets a first side made of
    // nothing but defaults.
    const NssDatabase db = read(R"({"networks": [{"name": "N", "channels": [{"routers": [{"sides": [{}]}]}]}]})");
    EXPECT_TRUE(db.platform.lcaRegistered);
    EXPECT_FALSE(db.platform.registrationFixes);
    EXPECT_FALSE(db.objectServer.alreadyOpen);
    EXPECT_TRUE(db.objectServer.opens);
    EXPECT_TRUE(db.objectServer.offersNetworks);
    EXPECT_TRUE(db.catalog.present);
    const nss::NssNetwork& n = db.networks.at(0);
    // A collection left out becomes an empty list that exists. That differs from an explicit null,
    // which leaves the collection absent, so the reader has to tell a missing member from a null
    // one.
    EXPECT_TRUE(n.systems && n.systems->empty());
    EXPECT_TRUE(n.niDevices && n.niDevices->empty());
    const nss::NssRouter& r = n.channels->at(0).routers->at(0);
    EXPECT_TRUE(r.first);
    // A router with one side has no second one.
    EXPECT_FALSE(r.second);
}

TEST(NssDatabaseReader, TextsBecomeUtf16)
{
    const NssDatabase db = read(R"({"networks": [{"name": "Büro \u20ac"}]})");
    EXPECT_EQ(std::u16string(u"B\u00fcro \u20ac"), db.networks.at(0).name);
}

TEST(NssDatabaseReader, RefusesABadEntryWholeAndNamesIt)
{
    struct Case {
        const char* json;
        // Looked for as a part of the message, so an entry may give just the path or the start of
        // the wording.
        const char* error;
    };
    // Paths name the bad entry by member and zero-based position: in [{}, {"handle": "12"}] the
    // second network is at fault, hence /networks/1/handle. Several values sit just past a limit:
    // 2147483648 is one more than an int32_t holds, 40000 exceeds the 32767 allowed for a
    // channel's handle, setting 9 is odd, and "180004003" has nine hex digits where 32 bits take
    // eight.
    const Case cases[] = {
        {"[1, 2]", "/: must be an object"},
        {R"({"networks": {}})", "/networks: must be a list"},
        {R"({"networks": [{"name": 5}]})", "/networks/0/name: must be a text"},
        {R"({"networks": [{}, {"handle": "12"}]})", "/networks/1/handle: must be a whole number"},
        {R"({"networks": [{"handle": 2147483648}]})", "/networks/0/handle: must be a whole number from -2147483648"},
        {R"({"networks": [{"channels": [{"handle": 40000}]}]})",
         "/networks/0/channels/0/handle: must be a whole number from -32768 to 32767"},
        {R"({"networks": [{"channels": [{"transceiverId": 1.5}]}]})", "/networks/0/channels/0/transceiverId"},
        {R"({"networks": [{"channels": [{"devices": [{"node": true}]}]}]})",
         "/networks/0/channels/0/devices/0/node"},
        {R"({"networks": [{"chanels": []}]})", "/networks/0/chanels: is not a member of this entry"},
        {R"({"networks": [{"channels": [{"routers": [{"sides": [{}, {}, {}]}]}]}]})",
         "/networks/0/channels/0/routers/0/sides: must list at most two sides"},
        {R"({"networks": [{"channels": [{"routers": [{"sides": [{"channel": "1"}]}]}]}]})",
         "/networks/0/channels/0/routers/0/sides/0/channel"},
        {R"({"networks": [{"channels": [{"devices": [{"template": "T1"}]}]}]})",
         "/networks/0/channels/0/devices/0/template: must be an object"},
        {R"({"networks": [{"systems": [{"subsystems": [{"subsystems": [{"name": []}]}]}]}]})",
         "/networks/0/systems/0/subsystems/0/subsystems/0/name"},
        {R"({"networks": [{"niDevices": [{"otherKind": 1}]}]})", "/networks/0/niDevices/0/otherKind: must be true or false"},
        {R"({"platform": {"lcaRegistered": "yes"}})", "/platform/lcaRegistered"},
        {R"({"platform": {"registry": {"HKLM\\SOFTWARE\\LonWorks": "C:\\"}}})",
         "/platform/registry/HKLM\\SOFTWARE\\LonWorks: must be an object of texts"},
        {R"({"platform": {"registry": {"K": {"V": 1}}}})", "/platform/registry/K/V: must be a text"},
        {R"({"objectServer": {"locales": [{"settings": {"9": "x"}}]}})",
         "/objectServer/locales/0/settings/9: must be named by an even position from 8 to 46"},
        {R"({"objectServer": {"locales": [{"settings": {"8": [1]}}]}})", "/objectServer/locales/0/settings/8"},
        {R"({"objectServer": {"version": 3.2}})", "/objectServer/version: must be a text"},
        {R"({"catalog": {"files": [{"scope": "6"}]}})", "/catalog/files/0/scope"},
        {R"({"faults": [{"at": "catalog.open"}]})", "/faults/0/code: must be a 32-bit code"},
        {R"({"faults": [{"at": "catalog.open", "code": "8000400G"}]})", "/faults/0/code"},
        {R"({"faults": [{"at": "catalog.open", "code": "180004003"}]})", "/faults/0/code"},
        {R"({"faults": [{"at": "", "code": 1}]})", "/faults/0/at: must name an operation"},
        {R"({"faults": [{"at": "catalog.open", "code": 1, "call": -1}]})", "/faults/0/call: must not be negative"},
        {R"({"networks": [)", "the text "},
        {"", "the text "},
        {"not json", "the text is not JSON"},
    };
    for (const Case& c : cases) {
        NssDatabase db;
        // A marker put in before reading. If the reader filled the caller's database while still
        // parsing, a refusal halfway through would lose this network or leave others beside it.
        db.networks.emplace_back("Kept");
        const NssDatabaseReader::Result result = NssDatabaseReader::readText(c.json, db);
        EXPECT_FALSE(result.ok) << c.json;
        EXPECT_NE(std::string::npos, result.error.find(c.error)) << c.json << " gave: " << result.error;
        // Nothing of a refused text is used.
        ASSERT_EQ(1u, db.networks.size()) << c.json;
        EXPECT_EQ(nssText("Kept"), db.networks[0].name);
    }
}

// A code given as text is read as hexadecimal, with or without 0x and with small or capital
// letters, while a JSON number is taken as it is. The last entry is the highest 32-bit value,
// which would not fit a signed int32_t.
TEST(NssDatabaseReader, FaultCodesInEveryForm)
{
    const NssDatabase db =
        read(R"({"faults": [{"at": "a.b", "code": "80004003"}, {"at": "a.b", "code": "0x8002000b"},
                            {"at": "a.b", "code": 5}, {"at": "a.b", "code": "ffffffff"}]})");
    ASSERT_EQ(4u, db.faults.size());
    EXPECT_EQ(0x80004003u, db.faults[0].code);
    EXPECT_EQ(0x8002000Bu, db.faults[1].code);
    EXPECT_EQ(5u, db.faults[2].code);
    EXPECT_EQ(0xFFFFFFFFu, db.faults[3].code);
}

// Keys are secrets: a file that others may read gives none of them.
TEST(NssDatabaseReader, KeysOnlyFromAFileOthersCannotRead)
{
    kest::testing::TempDir dir("nssdb");
    const std::string path = dir.write("nss.json", nss_test::kExampleJson);
    struct Case {
        mode_t mode;
        bool keys;
    };
    // One read bit beyond the owner's is enough to drop the keys: 0640 gives it to the group and
    // 0604 to others. The file is written once and then only changes mode, which needs ownership
    // and not write permission, so 0640 can follow 0400.
    for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false}}) {
        ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
        NssDatabase db;
        const NssDatabaseReader::Result result = NssDatabaseReader::readFile(path, db);
        // Leaving keys out is no refusal: the result stays ok and keysIgnored tells the caller
        // about it.
        ASSERT_TRUE(result.ok) << result.error;
        const nss::NssDevice& d10 = db.networks.at(0).channels->at(0).devices->at(0);
        EXPECT_EQ(c.keys ? nssText("0123456789AB") : nss::NssText(), d10.authenticationKey) << std::oct << c.mode;
        EXPECT_EQ(!c.keys, result.keysIgnored) << std::oct << c.mode;
        // Everything else is read either way.
        EXPECT_EQ(nssText("d10"), d10.name);
    }
}

TEST(NssDatabaseReader, FileErrorsBeginWithThePath)
{
    kest::testing::TempDir dir("nssdb");
    NssDatabase db;
    NssDatabaseReader::Result result = NssDatabaseReader::readFile(dir.file("missing.json"), db);
    EXPECT_FALSE(result.ok);
    // rfind with position 0 can match at the very start only, so this tests that the message
    // begins with the path.
    EXPECT_EQ(0u, result.error.rfind(dir.file("missing.json") + ": ", 0)) << result.error;

    // The folder exists, and POSIX systems let a folder be opened for reading, so a successful
    // open alone does not prove there is a text to parse.
    result = NssDatabaseReader::readFile(dir.path(), db);
    EXPECT_FALSE(result.ok) << "a folder is not a database";

    const std::string bad = dir.write("bad.json", R"({"networks": [{"handle": "x"}]})");
    result = NssDatabaseReader::readFile(bad, db);
    EXPECT_FALSE(result.ok);
    // The whole message is compared: the file's path, a colon and a space, then the same kind of
    // error readText gives, with both limits of the range.
    EXPECT_EQ(bad + ": /networks/0/handle: must be a whole number from -2147483648 to 2147483647", result.error);
}

} // namespace
