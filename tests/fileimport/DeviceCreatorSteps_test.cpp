/*
 * Tests the single steps by which a device template is built: blocks from self-documentation,
 * numbers, id lists and property grammar, the key and value a data point gets in its block, and
 * templates read from disk. Several tests run a table of cases through one step, with a new
 * creator or cursor for each row. The number and id parsers work on a cursor that moves past what
 * was read, so its position is checked along with the result. The last test takes a whole file
 * through importer and creator.
 */
#include "fileimport/DeviceCreator.h"

#include "fileimport/DeviceCreatorTestSupport.h"
#include "fileimport/XifTestSupport.h"
#include "kest/LogCapture.h"
#include "kest/TempDir.h"
#include "kest/base/Logger.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::fileimport::DeviceCreator;
using kest::schema::Device;
using kest::schema::fragment::DeviceDp;
using kest::schema::fragment::DeviceFb;
using kest::schema::fragment::dp::DriverDpCfgBase;
using kest::testing::LogCapture;
using kest::testing::TestCreator;
using kest::testing::builderResFolder;
using kest::testing::builderTypes;
using kest::testing::keysOf;
using kest::testing::textOr;
namespace fs = std::filesystem;

namespace {

// "label:handle:type:description" of every block, in map order.
std::vector<std::string> blocksOf(const Device& device)
{
    // Map order is not label order: the cases expect NodeObject ahead of Lamp, so a change in the
    // order of the container shows up here.
    std::vector<std::string> blocks;
    for (const auto& entry : device.getFb()) {
        const DeviceFb::Meta& meta = entry.second->getMeta();
        blocks.push_back(entry.first + ":" + std::to_string(meta.getHandle()) + ":" + meta.getType() + ":" +
                         textOr(meta.getDescription()));
    }
    return blocks;
}

const kest::base::ProgId lampId("80:00:01:01:02:81:04:01");

} // namespace

TEST(DeviceCreatorSelfDoc, EntriesMakeBlocks)
{
    struct Case {
        const char* text;
        // Counts the blocks made, including those replaced later, so it can be larger than the
        // number left in the device.
        int32_t count;
        std::vector<std::string> blocks;
    };
    // The third creator argument decides this folder: null gives app here, while "fb" gives
    // /~/type/fb/LON/ in the test with profiles.
    const std::string t = "/~/type/app/LON/";
    // Handles run on over the entries and do not come from the keys. In the first row key 0 makes
    // handle 0, then 3[2] makes handles 1 and 2, which gives a count of 3. The index is part of
    // the label and the type path, while the description keeps the bare name.
    const Case cases[] = {
        {"&3.4@0NodeObject,3[2]Lamp;",
         3,
         {"NodeObject:0:" + t + "NodeObject:NodeObject", "Lamp[0]:1:" + t + "Lamp[0]:Lamp",
          "Lamp[1]:2:" + t + "Lamp[1]:Lamp"}},
        // four characters or less, another start, no "@" in fifth place: nothing
        {"&3.4", 0, {}},
        {"&3.", 0, {}},
        {"", 0, {}},
        {"&2.4@0A;", 0, {}},
        {"&3.4#0A;", 0, {}},
        // any one character between "&3." and "@"
        {"&3.x@0A", 1, {"A:0:" + t + "A:A"}},
        // white space before entries; the text may end without ";"; the name keeps its blank
        {"&3.4@ 1First , \t2Second", 2, {"First :0:" + t + "First :First ", "Second:1:" + t + "Second:Second"}},
        // ";" ends the list
        {"&3.4@0A;1B", 1, {"A:0:" + t + "A:A"}},
        // a count of 0 is one block without index; a count without "]" starts the name
        {"&3.4@7[0]X,7[2Y", 3, {"X:0:" + t + "X:X", "Y[0]:1:" + t + "Y[0]:Y", "Y[1]:2:" + t + "Y[1]:Y"}},
        // a "]" or "[" that closes no count is part of the name
        {"&3.4@5]N", 1, {"]N:0:" + t + "]N:]N"}},
        {"&3.4@3[2[L", 2, {"[L[0]:0:" + t + "[L[0]:[L", "[L[1]:1:" + t + "[L[1]:[L"}},
        // without name and profile the block is named by its index
        {"&3.4@5[2],9", 3, {"0[0]:0:" + t + "0[0]:0", "1[1]:1:" + t + "1[1]:1", "2:2:" + t + "2:2"}},
        // a later block of the same label replaces the earlier one
        {"&3.4@1A,2A", 2, {"A:1:" + t + "A:A"}},
        // a key without digits is 0; an entry with nothing is a block named by its index
        {"&3.4@Z,", 2, {"Z:0:" + t + "Z:Z", "1:1:" + t + "1:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestCreator creator(nullptr, nullptr, nullptr, false);
        Device device;
        EXPECT_EQ(creator.GetFbsFromSelfdoc(device, c.text, lampId), c.count);
        EXPECT_EQ(blocksOf(device), c.blocks);
    }
}

TEST(DeviceCreatorSelfDoc, LongNameEndsTheList)
{
    TestCreator creator(nullptr, nullptr, nullptr, false);
    for (size_t length : {9999u, 10000u}) {
        SCOPED_TRACE(length);
        Device device;
        // With 9999 characters all three entries make blocks, so the count is 3. With 10000 the
        // second entry makes none and 2C behind it is not read either, which leaves the count at
        // 1.
        const std::string text = "&3.4@0A,1" + std::string(length, 'n') + ",2C";
        const int32_t count = creator.GetFbsFromSelfdoc(device, text, lampId);
        EXPECT_EQ(count, length == 9999u ? 3 : 1);
    }
}

TEST(DeviceCreatorSelfDoc, ProfilesNameAndTypeTheBlocks)
{
    // Key 5 is a standard profile, 20000 one of the manufacturer (scope 3), 77 none.
    auto types = builderTypes();
    TestCreator creator(types.get(), builderResFolder().c_str(), "fb", true);
    Device device;
    LogCapture log(Logger::DEBUG);
    EXPECT_EQ(creator.GetFbsFromSelfdoc(device, "&3.4@5[2],20000Valve,77", lampId), 4);
    const std::string t = "/~/type/fb/LON/";
    // An unnamed entry takes its label from the profile, a named one keeps its own, so Valve
    // stands beside the description _valve. Blocks with a profile have a type path without index.
    // Key 77 finds no profile and falls back to its running index: the lights take 0 and 1, Valve
    // takes 2, so it becomes 3.
    EXPECT_EQ(blocksOf(device), (std::vector<std::string>{
                                    "_light[0]:0:" + t + "0000000000000000-0/SFPT_light:_light",
                                    "_light[1]:1:" + t + "0000000000000000-0/SFPT_light:_light",
                                    "Valve:2:" + t + "8000010000000000-3/UFPT_valve:_valve",
                                    "3:3:" + t + "3:3",
                                }));
    const std::string text = log.text();
    EXPECT_NE(text.find("DeviceCreator::GetFbsFromSelfdoc: SearchFpType with Prefix: 8000010102810401-6, typeId: 77 "
                        "has NOT found a type with: ''\n"),
              std::string::npos)
        << text;
    // The two blanks before "found" belong to the message. The search prefix ends in -6 and the
    // type found lies under -3, so a match need not carry the prefix searched for.
    EXPECT_NE(text.find("DeviceCreator::GetFbsFromSelfdoc: SearchFpType with Prefix: 8000010102810401-6, typeId: "
                        "20000 has  found a type with: '/~/type/fb/LON/8000010000000000-3/UFPT_valve'\n"),
              std::string::npos);
}

TEST(DeviceCreatorIds, GetNumberConsumesItsTerminator)
{
    // The position shows that the terminator is taken too: "12a" ends at 3, behind the a. At the
    // end of the text there is none to take, so "42" reports a zero character and stays at 2.
    // Missing digits read as 0, and a number too large stops at INT32_MAX while its 20 digits are
    // still consumed.
    struct Case {
        const char* text;
        int32_t number;
        char terminator;
        size_t pos;
    };
    const Case cases[] = {
        {"12a", 12, 'a', 3},
        {"007#", 7, '#', 4},
        {"x", 0, 'x', 1},
        {"", 0, '\0', 0},
        {"42", 42, '\0', 2},
        {"99999999999999999999,", INT32_MAX, ',', 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        TestCreator::TextCursor cursor{text, 0};
        char terminator = '?';
        EXPECT_EQ(TestCreator::GetNumber(cursor, terminator), c.number);
        EXPECT_EQ(terminator, c.terminator);
        EXPECT_EQ(cursor.pos, c.pos);
    }
}

TEST(DeviceCreatorIds, OnePropertyGrammarReadsSelfDocumentationAndTemplateRecords)
{
    // Blocks below 4, variables below 10; a number ends at the character
    // after it, which it takes.
    struct Case {
        const char* text;
        // Tells whether size and count are read after the index. Self-documentation leaves them in
        // the description, so "5,2,4;Rest" gives index 5 and "2,4;Rest", while a template record
        // reads "7,2,4;Desc" as index 7, size 2 and count 4.
        bool templateRecord;
        bool property;
        int32_t kind;
        std::vector<int32_t> ids;
        // Scope and flags are single characters taken as they stand, not numbers. This is why
        // "1;text" yields t and e and leaves "xt" as the description.
        char scope;
        uint8_t flags;
        int32_t index;
        int32_t size;
        int32_t count;
        const char* description;
    };
    // A semicolon after the id ends the property early: in self-documentation the scope is then
    // '0', flags and index are 0, and the rest is the description. The same text in a template
    // record is refused.
    const Case cases[] = {
        {"1,2,0!,7;Desc", false, true, 1, {2}, '0', '!', 7, 0, 0, "Desc"},
        {"2,3,1#,5,2,4;Rest", false, true, 2, {3}, '1', '#', 5, 0, 0, "2,4;Rest"},
        {"0,,1 ,4", false, true, 0, {}, '1', ' ', 4, 0, 0, ""},
        {"1;text", false, true, 1, {}, 't', 'e', 0, 0, 0, "xt"},
        {"1,2;after", false, true, 1, {2}, '0', 0, 0, 0, 0, "after"},
        {"1,2,0!,7,2,4;Desc", true, true, 1, {2}, '0', '!', 7, 2, 4, "Desc"},
        {"0,,1 ,4,3", true, true, 0, {}, '1', ' ', 4, 3, 0, ""},
        {"1;text", true, false, 1, {}, '0', 0, 0, 0, 0, ""},
        {"1,2;after", true, false, 1, {2}, '0', 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.templateRecord ? " (template)" : " (self-documentation)"));
        const std::string text = c.text;
        TestCreator::TextCursor at{text, 0};
        TestCreator::CpGrammar cp;
        ASSERT_EQ(TestCreator::ParseCpGrammar(at, 4, 10, c.templateRecord, cp), c.property);
        // The remaining columns of refused rows are not compared, so their values say nothing
        // about cp after a refusal.
        if (!c.property) continue;
        EXPECT_EQ(cp.kind, c.kind);
        EXPECT_EQ(std::vector<int32_t>(cp.ids.begin(), cp.ids.end()), c.ids);
        EXPECT_EQ(cp.scope, c.scope);
        EXPECT_EQ(cp.flags, c.flags);
        EXPECT_EQ(cp.index, c.index);
        EXPECT_EQ(cp.size, c.size);
        EXPECT_EQ(cp.count, c.count);
        EXPECT_EQ(cp.description, c.description);
    }
}

TEST(DeviceCreatorIds, GetIdRangeReadsListsBelowTheBound)
{
    struct Case {
        const char* text;
        // Exclusive upper limit for an id: with 3, the ids 0 to 2 pass. It has 64 bits, so that a
        // bound above INT32_MAX, such as the 4000000000 used below, fits.
        int64_t bound;
        bool dashIsRange;
        bool result;
        std::vector<int32_t> ids;
        char terminator;
        size_t pos;
    };
    // The cursor moves past the list even when it is refused: "0~3#" with bound 3 gives no ids but
    // ends at 4. A range is refused as a whole, whereas "1/2/9/3" with bound 5 drops the 9 alone.
    // Of "1.2.3" the first number is kept and the others are read and dropped. An empty text
    // counts as id 0, which passes a bound of 1 and fails a bound of 0.
    const Case cases[] = {
        {"0~1#2", 3, true, true, {0, 1}, '#', 4},
        {"0~2", 3, false, true, {0, 1, 2}, '\0', 3},
        {"1~0#", 3, true, false, {}, '#', 4},
        {"0~3#", 3, true, false, {}, '#', 4},
        {"3#", 3, true, false, {}, '#', 2},
        {"2-4|", 5, true, true, {2, 3, 4}, '|', 4},
        // "-" that is no range: only the first id, when the second is below the bound
        {"2-4,", 5, false, true, {2}, ',', 4},
        {"2-9,", 5, false, false, {}, ',', 4},
        {"1.2.3#", 5, true, true, {1}, '#', 6},
        {"1/2/9/3#", 5, true, true, {1, 2, 3}, '#', 8},
        // "/" without any further id below the bound: false, the first one stays
        {"1/9#", 5, true, false, {1}, '#', 4},
        {"4#", 5, true, true, {4}, '#', 2},
        {"", 1, true, true, {0}, '\0', 0},
        {"", 0, true, false, {}, '\0', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " bound " + std::to_string(c.bound));
        const std::string text = c.text;
        TestCreator::TextCursor cursor{text, 0};
        TestCreator::IdList ids;
        char terminator = '?';
        EXPECT_EQ(TestCreator::GetIdRange(cursor, c.bound, c.dashIsRange, ids, terminator), c.result);
        EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()), c.ids);
        EXPECT_EQ(terminator, c.terminator);
        EXPECT_EQ(cursor.pos, c.pos);
    }
    // A range of a damaged file is cut at the list bound.
    const std::string text = "0~2000000000";
    TestCreator::TextCursor cursor{text, 0};
    TestCreator::IdList ids;
    char terminator = '?';
    // The range lies below the bound, so the result is shortened and not refused. It starts at 0,
    // so the last id kept is MaxListSize - 1.
    EXPECT_TRUE(TestCreator::GetIdRange(cursor, 4000000000LL, true, ids, terminator));
    EXPECT_EQ(ids.size(), static_cast<size_t>(DeviceCreator::MaxListSize));
    EXPECT_EQ(ids.back(), DeviceCreator::MaxListSize - 1);
}

namespace {

// The address shapes that matter for a key's suffix when the handle is negative: a plain integer,
// an object holding file index and offset, and an object without these members, which then count
// as 0.
enum AddressKind { IntegerAddress, FileAddress, EmptyObjectAddress };

// Makes a property data point with a type, handle, length and address for addDpToFb. The caller
// owns it until it is moved or released into a block. The length of 2 is what later gives a value
// of two zero bytes.
std::unique_ptr<DeviceDp> fragment(int32_t handle, AddressKind address)
{
    std::unique_ptr<DeviceDp> dp(new DeviceDp(true));
    DriverDpCfgBase& cfg = dp->getCfgChangeable();
    cfg.setType(DriverDpCfgBase::str_cpType);
    cfg.setHandle(handle);
    cfg.setLength(2);
    kest::json::Value object(kest::json::JT_Object);
    if (address == FileAddress) {
        object[DeviceCreator::s_FILE_CP_FILE_INDEX] = kest::json::Value(3);
        object[DeviceCreator::s_FILE_CP_FILE_OFFSET] = kest::json::Value(8);
    }
    if (address == IntegerAddress) cfg.getAddress() = int64_t(16000);
    else cfg.getAddress() = object;
    return dp;
}

} // namespace

TEST(DeviceCreatorKeys, AFreeKeyIsFoundWithoutReplacing)
{
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        std::string label;
        std::string key;
        int64_t element;
        bool arrayIndexInKeys;
        int32_t handle;
        AddressKind address;
        std::string stored;
    };
    // The tries run in a fixed order: the key, the label, the label with a suffix, then a counter
    // behind that. With member and nviA taken, handle 7 gives nviA_7; with that taken too,
    // nviA_7_1 and so on. The label of element 1 already ends in [1], and its suffix is a further
    // [1] unless keys carry the index, in which case it is the handle.
    const Case cases[] = {
        {"free key", {"other"}, "nviA", "member", -1, false, 7, IntegerAddress, "member"},
        {"no key: the label", {}, "nviA", "", -1, false, 7, IntegerAddress, "nviA"},
        {"element: label and key indexed", {}, "nviA", "member", 1, true, 7, IntegerAddress, "member[1]"},
        {"element: key without index", {}, "nviA", "member", 1, false, 7, IntegerAddress, "member"},
        {"key taken: the label", {"member"}, "nviA", "member", -1, false, 7, IntegerAddress, "nviA"},
        {"label taken: the handle", {"member", "nviA"}, "nviA", "member", -1, false, 7, IntegerAddress, "nviA_7"},
        {"label taken, element: its index", {"member", "nviA[1]"}, "nviA", "member", 1, false, 7, IntegerAddress,
         "nviA[1][1]"},
        {"index in keys: no second index", {"member[1]", "nviA[1]"}, "nviA", "member", 1, true, 7, IntegerAddress,
         "nviA[1]_7"},
        {"file property: index and offset", {"cp"}, "cp", "", -1, false, -1, FileAddress, "cp_3_8"},
        {"object without members", {"cp"}, "cp", "", -1, false, -1, EmptyObjectAddress, "cp_0_0"},
        {"still taken: counted on", {"member", "nviA", "nviA_7"}, "nviA", "member", -1, false, 7, IntegerAddress,
         "nviA_7_1"},
        {"counted on until free", {"member", "nviA", "nviA_7", "nviA_7_1", "nviA_7_2"}, "nviA", "member", -1, false, 7,
         IntegerAddress, "nviA_7_3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCreator creator(nullptr, nullptr, nullptr, c.arrayIndexInKeys);
        DeviceFb fb;
        for (const std::string& key : c.taken) fb.getDp()[key] = fragment(0, IntegerAddress).release();
        creator.addDpToFb(c.label, c.key, fragment(c.handle, c.address), &fb, kest::nvdefs::TypeId(), c.element);
        // One entry more than before shows that none was overwritten, which a lookup of the stored
        // key alone would not tell.
        ASSERT_EQ(fb.getDp().size(), c.taken.size() + 1) << "a data point was replaced";
        auto it = fb.getDp().find(c.stored);
        ASSERT_NE(it, fb.getDp().end()) << "stored under: " << keysOf(fb).back();
        EXPECT_EQ(it->second->getCfg().getHandle(), c.handle);
        // The label does not follow the key: an element stored under member is still labelled
        // nviA[1], and a suffix such as _7 stays out of it.
        EXPECT_EQ(textOr(it->second->getCfg().getLabel()),
                  c.element >= 0 ? c.label + "[" + std::to_string(c.element) + "]" : c.label);
    }
}

TEST(DeviceCreatorKeys, NegativeHandleWithoutFileAddressTakesTheNextNumber)
{
    TestCreator creator(nullptr, nullptr, nullptr, false);
    DeviceFb fb;
    // Occupies the label, and the empty key offers no other choice, so both calls below need a
    // suffix.
    fb.getDp()["cp"] = fragment(0, IntegerAddress).release();
    creator.addDpToFb("cp", "", fragment(-1, IntegerAddress), &fb, kest::nvdefs::TypeId(), -1);
    creator.addDpToFb("cp", "", fragment(-1, IntegerAddress), &fb, kest::nvdefs::TypeId(), -1);
    const std::vector<std::string> keys = keysOf(fb);
    ASSERT_EQ(keys.size(), 3u);
    ASSERT_EQ(keys[1].compare(0, 3, "cp_"), 0) << keys[1];
    ASSERT_EQ(keys[2].compare(0, 3, "cp_"), 0) << keys[2];
    // The test fixes the step of one between the two numbers and leaves the first number open.
    EXPECT_EQ(std::stoul(keys[2].substr(3)), std::stoul(keys[1].substr(3)) + 1);
}

TEST(DeviceCreatorKeys, ValueComesFromTheDefaultOrFromZeroBytes)
{
    TestCreator creator(nullptr, nullptr, nullptr, false);
    DeviceFb fb;
    std::unique_ptr<DeviceDp> withDefault = fragment(1, IntegerAddress);
    withDefault->getCfgChangeable().setDefault(kest::json::Value("12 34"));
    creator.addDpToFb("a", "", std::move(withDefault), &fb, kest::nvdefs::TypeId(), -1);
    std::unique_ptr<DeviceDp> nullDefault = fragment(2, IntegerAddress);
    // A default that is set but null counts as none, so the value comes out as "00 00".
    nullDefault->getCfgChangeable().setDefault(kest::json::Value());
    creator.addDpToFb("b", "", std::move(nullDefault), &fb, kest::nvdefs::TypeId(), -1);
    std::unique_ptr<DeviceDp> empty = fragment(3, IntegerAddress);
    empty->getCfgChangeable().setLength(0);
    creator.addDpToFb("c", "", std::move(empty), &fb, kest::nvdefs::TypeId(), -1);
    // without a block nothing is stored
    creator.addDpToFb("d", "", fragment(4, IntegerAddress), nullptr, kest::nvdefs::TypeId(), -1);

    // Must hold before valueOf runs, because that looks keys up without testing for the end of the
    // map.
    ASSERT_EQ(keysOf(fb), (std::vector<std::string>{"a", "b", "c"}));
    const auto valueOf = [&fb](const std::string& key) { return fb.getDp().find(key)->second->getDat().getValue(); };
    EXPECT_EQ(valueOf("a")->asString(), "12 34");
    EXPECT_EQ(valueOf("b")->asString(), "00 00");
    EXPECT_EQ(valueOf("c")->asString(), "");
    for (const auto& dp : fb.getDp()) {
        const std::string& stamp = dp.second->getDat().getLastUpdate();
        EXPECT_EQ(stamp.size(), 24u) << stamp;
        EXPECT_EQ(stamp.back(), 'Z');
        EXPECT_EQ(textOr(dp.second->getCfg().getValueType()), DeviceCreator::str_noType);
    }
}

// Templates are read from inside the resource folder only: the path may come from a
// host document.
class DeviceCreatorTemplate : public testing::Test {
protected:
    void SetUp() override
    {
        // With an empty root the paths below would start at the top of the file system; a fatal
        // failure here also keeps the test body from running.
        ASSERT_FALSE(scratch.path().empty());
        root = scratch.path();
        fs::create_directories(root + "/res/templates");
        fs::copy_file(builderResFolder() + "/templates/lamp.json", root + "/res/templates/copy.json");
        // This is a copy of a good template, so a refusal comes from where the file lies and not
        // from what it holds.
        fs::copy_file(builderResFolder() + "/templates/lamp.json", root + "/secret.json");
        fs::create_symlink(root + "/secret.json", root + "/res/templates/link.json");
        // Makes res/up lead back to root, so res/up/secret.json looks like a path inside the
        // folder but resolves to the file above it.
        fs::create_directory_symlink(root, root + "/res/up");
    }

    const kest::testing::TempDir scratch{"kest_devtemplate"};
    std::string root;
};

TEST_F(DeviceCreatorTemplate, ReadsOnlyFilesInsideTheResourceFolder)
{
    const std::string res = builderResFolder();
    const std::string outside = kest::testing::testData("fileimport/outside.json");
    struct Case {
        std::string resDir;
        std::string path;
        bool result;
        const char* warning; // null: none
    };
    const char* const refused = "is outside the resource folder\n";
    const char* const unreadable = "WARN  - failed to parse devConfig file '";
    // A missing file is reported as unreadable even when its path lies outside, as
    // root/resources/x.json shows. The row with /re is the one where a shared beginning of the
    // name must lead to a refusal.
    const Case cases[] = {
        {res, res + "/templates/lamp.json", true, nullptr},
        {res + "/", res + "/templates/../templates/lamp.json", true, nullptr},
        {res, "", false, nullptr},
        {res, res + "/templates/missing.json", false, unreadable},
        {res, res + "/templates/broken.json", false, unreadable},
        // the file is read, but does not fit the schema
        {res, res + "/templates/bad_length.json", false, nullptr},
        {res, outside, false, refused},
        {res, res + "/templates/../../outside.json", false, refused},
        {res + "/templates", res + "/templates/../type/dev/LON/lamp.xif", false, refused},
        {root + "/res", root + "/res/templates/copy.json", true, nullptr},
        // a link that leads out, by file or by folder
        {root + "/res", root + "/res/templates/link.json", false, refused},
        {root + "/res", root + "/res/up/secret.json", false, refused},
        // a folder of the same beginning is no folder inside
        {root + "/res", root + "/resources/x.json", false, unreadable},
        {root + "/re", root + "/res/templates/copy.json", false, refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resDir + " " + c.path);
        DeviceCreator creator(nullptr, c.resDir.c_str(), "fb", true);
        Device device;
        LogCapture log(Logger::INFO);
        EXPECT_EQ(creator.getDeviceFromTemplate(device, c.path), c.result);
        const std::string text = log.text();
        EXPECT_NE(text.find("INFO  - DeviceCreator::getDeviceFromTemplate: File: '" + c.path + "'\n"),
                  std::string::npos)
            << text;
        if (c.warning) {
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("WARN  -"), std::string::npos) << text;
        }
        if (c.result) {
            EXPECT_EQ(device.getMeta()->getType(), "/~/type/dev/LON/lamp");
            EXPECT_EQ(device.getMeta()->getProgramId(), "8000010102810499");
            EXPECT_EQ(device.getMeta()->getMaxDynamicFb(), 1);
            const DeviceDp* dp = kest::testing::dpOf(device, "Lamp", "nviLampValue");
            ASSERT_NE(nullptr, dp);
            EXPECT_EQ(dp->getCfg().getHandle(), 2);
        } else if (std::string(c.warning ? c.warning : "") == refused) {
            // A refused file must leave the type in the device empty. The other failing rows make
            // no claim about the device.
            EXPECT_EQ(device.getMeta()->getType(), "");
        }
    }
}

TEST(DeviceCreatorText, NvSelfDocumentationIsCutAtTenThousandBytes)
{
    // Twelve lines of 1000 bytes: the chunk that would reach 10000 bytes and all after it
    // are left out. Without blocks the id 1 is refused after its "#".
    std::string text = kest::testing::fileText(kest::testing::builderXif("netcfg_plain.xif"));
    // The first line also has 1000 bytes, 4 for "@1#1" and 996 for the x. Nine lines make 9000
    // bytes and the tenth would reach 10000, so the lines up to the letter i stay.
    text += "VAR nvoLong 1 0 0 0\n0 1 63 1 0 1 0 1 0 1 0 1 0\n\"@1#1" + std::string(996, 'x') + "\n";
    for (int line = 1; line < 12; ++line) text += "\"" + std::string(1000, static_cast<char>('a' + line)) + "\n";
    text += "0 * 1\n4 0 2 0 0\n";
    kest::testing::TestImporter importer;
    ASSERT_EQ(importer.readText(text), 0);
    ASSERT_EQ(importer.nv_list.size(), 2u);
    TestCreator creator(nullptr, nullptr, nullptr, false);
    Device device;
    creator.getDeviceFromImporter(device, importer, "cut.xif");
    const DeviceDp* dp = kest::testing::dpOf(device, DeviceCreator::str_virtualFbLabel, "nvoLong");
    ASSERT_NE(nullptr, dp);
    // Eight full lines follow the 997 bytes left of the first once "@1#" is gone, 8997 in all.
    const std::string expected = "1" + std::string(996, 'x') + std::string(1000, 'b') + std::string(1000, 'c') +
                                 std::string(1000, 'd') + std::string(1000, 'e') + std::string(1000, 'f') +
                                 std::string(1000, 'g') + std::string(1000, 'h') + std::string(1000, 'i');
    const std::string description = textOr(dp->getCfg().getDescription());
    EXPECT_EQ(description.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(description == expected);
}
