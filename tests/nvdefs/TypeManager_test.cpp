/*
 * Checks TypeManager through its public calls: options, copying, conversion between type texts and
 * ids, and the searches for types, profiles and data points. The types come either from makeNv,
 * added by hand to a file set under a base directory that does not exist, or from the "types"
 * fixture opened by managerFor. Larger tests loop over a table of cases, and several name the row
 * in a SCOPED_TRACE. Log text serves as evidence too: a LogCapture is constructed before the calls
 * it watches, to see which branch was taken or that no file was read.
 */
#include "nvdefs/TypeManager.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/FpType.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/VarType.h"

#include "kest/LogCapture.h"
#include "nvdefs/Fixtures.h"
#include "nvdefs/MemberTrees.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::NvType;
using kest::nvdefs::TypeId;
using kest::nvdefs::TypeManager;
using kest::testing::LogCapture;

namespace {

// The id is passed without its kind and scope letters: "_temp" is later found as SNVT_temp in the
// standard set and as UNVT_temp in a user set. The result is a bare new, and each caller here
// hands it straight to addType and never deletes it.
NvType* makeNv(const std::string& id, int32_t index)
{
    NvType* nv = new NvType();
    nv->_typeId.setId(id);
    nv->_index = index;
    nv->setRoot(kest::testing::scalar("v", kest::nvdefs::NcTyped::NC_SignedLong));
    return nv;
}

TEST(TypeManagerTest, Defaults)
{
    // A null driver name has to be accepted and read back as an empty string.
    TypeManager manager(nullptr);
    EXPECT_EQ(manager.getDriverType(), "");
    EXPECT_EQ(manager.getBaseDir(), "");
    EXPECT_EQ(manager.getNetworkEndianess(), kest::base::BigEndian);
    EXPECT_FALSE(manager.getUseDynamicArrays());
    EXPECT_TRUE(manager.isShowWarnings());
    EXPECT_FALSE(manager.isAllowMissingFields());
    EXPECT_FALSE(manager.isAllowUndefinedFields());
    EXPECT_TRUE(manager.isAllowCuttingToMinMax());
    EXPECT_FALSE(manager.isSupportInvalidKeyword());
    EXPECT_EQ(TypeManager("LON").getDriverType(), "LON");
    EXPECT_EQ(TypeManager::restTypePrefix, "/~/type/");
    EXPECT_EQ(TypeManager::restTypeGenericDp, "/~/type/schema/fragment/dp");
}

// UMB_Hex turns hex on for both directions, and each NoHex bit takes one direction away again. A
// NoHex bit alone changes nothing, since hex is then off anyway.
TEST(TypeManagerTest, UnionModeBits)
{
    struct Case {
        std::vector<TypeManager::UnionModeBit> bits;
        bool jsonToRawHex;
        bool rawToJsonHex;
    };
    const std::vector<Case> cases = {
        {{}, false, false},
        {{TypeManager::UMB_Hex}, true, true},
        {{TypeManager::UMB_Hex, TypeManager::UMB_NoHexRawToJson}, true, false},
        {{TypeManager::UMB_Hex, TypeManager::UMB_NoHexJsonToRaw}, false, true},
        {{TypeManager::UMB_NoHexRawToJson}, false, false},
        {{TypeManager::UMB_Hex, TypeManager::UMB_SeveralMembers}, true, true},
    };
    for (const Case& c : cases) {
        // Each row needs a fresh manager, because setUnionModeBit adds to the bits already set.
        TypeManager manager("LON");
        for (TypeManager::UnionModeBit bit : c.bits) manager.setUnionModeBit(bit);
        EXPECT_EQ(manager.isUnionJsonToRawHex(), c.jsonToRawHex);
        // This is compared with the raw-to-JSON column: for UMB_Hex with UMB_NoHexRawToJson it
        // must be false while the check above it is true.
        EXPECT_EQ(manager.isUnionRawToRawHex(), c.rawToJsonHex);
    }
    TypeManager manager("LON");
    manager.setUnionModeBit(TypeManager::UMB_SeveralMembers);
    EXPECT_TRUE(manager.hasUnionModeBit(TypeManager::UMB_SeveralMembers));
    manager.clearUnionModeBit(TypeManager::UMB_SeveralMembers);
    EXPECT_FALSE(manager.hasUnionModeBit(TypeManager::UMB_SeveralMembers));
}

TEST(TypeManagerTest, GetTypeFindsTypesOfTheirPrefixSet)
{
    TypeManager manager("LON");
    // With no folder to read, the only types that can be found are the ones added below.
    manager.setBaseDir("/nonexistent-resource-dir");
    EXPECT_EQ(manager.getType(TypeId::None), nullptr);

    // Both types share the id "_temp", so the indexes 105 and 7 are what tells which set a look-up
    // reached.
    manager.getResourceFileSet(TypeId::StdPrefix)->addType(kest::nvdefs::RT_NvType, makeNv("_temp", 105));
    manager.getResourceFileSet("9FFFFF0000000000-3")->addType(kest::nvdefs::RT_NvType, makeNv("_temp", 7));

    const kest::nvdefs::BaseType* standard = manager.getType("/~/type/dp/LON/0000000000000000-0/SNVT_temp");
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->_index, 105);
    // The driver part and even the prefix may be left out. All three spellings must give the same
    // pointer, not just an equal type.
    EXPECT_EQ(manager.getType("0000000000000000-0/SNVT_temp"), standard);
    EXPECT_EQ(manager.getVarType("/SNVT_temp"), standard);
    // the masked prefix text names the set
    const kest::nvdefs::BaseType* user = manager.getType("9FFFFF0500000000-3/UNVT_temp");
    ASSERT_NE(user, nullptr);
    // The text 9FFFFF0500000000-3 is masked to 9FFFFF0000000000-3, the set that was given index 7.
    EXPECT_EQ(user->_index, 7);
    // The scope digit belongs to the set's identity: the same program id with -4 must not reach
    // the type stored under -3.
    EXPECT_EQ(manager.getType("9FFFFF0500000000-4/UNVT_temp"), nullptr);

    // a kind without a group and without a file
    LogCapture log(Logger::DEBUG);
    // The SCPT name asks for the cp kind, but only an NV type was added to this set, so the
    // look-up stops at the missing group.
    EXPECT_EQ(manager.getType("0000000000000000-0/SCPT_temp"), nullptr);
    EXPECT_NE(log.text().find("[TypeManager::getType] no resource-group 'cp' in file-set '0000000000000000-0'"),
              std::string::npos);
}

TEST(TypeManagerTest, CopiesShareTheFileSets)
{
    std::unique_ptr<TypeManager> original(new TypeManager("LON"));
    original->setBaseDir("/nonexistent-resource-dir");
    original->setUseDynamicArrays(true);
    original->setUnionModeBit(TypeManager::UMB_Hex);
    original->getResourceFileSet(TypeId::StdPrefix)->addType(kest::nvdefs::RT_NvType, makeNv("_temp", 105));
    TypeManager copy(*original);
    // It starts with another driver so that the check for "LON" proves the assignment replaced the
    // old state.
    TypeManager assigned("OTHER");
    assigned = *original;
    // Destroying the original before any look-up shows that the copies keep the file sets alive by
    // themselves.
    original.reset();
    for (TypeManager* manager : {&copy, &assigned}) {
        EXPECT_EQ(manager->getDriverType(), "LON");
        EXPECT_TRUE(manager->getUseDynamicArrays());
        EXPECT_TRUE(manager->isUnionJsonToRawHex());
        EXPECT_NE(manager->getType("/SNVT_temp"), nullptr);
    }
    // Equal pointers mean one shared type object. A deep copy of the file sets would pass the
    // checks in the loop but fail here.
    EXPECT_EQ(copy.getType("/SNVT_temp"), assigned.getType("/SNVT_temp"));
}

TEST(TypeManagerTest, ToTypeId)
{
    TypeManager manager("LON");
    struct Case {
        std::string text;
        std::string typeId; // empty: type 0
        bool warning;
    };
    // A text may lack the "/~/type/dp/LON/" part altogether, but once it begins that way the
    // driver and the id must both be present and not empty. Both "dp" and "value" are accepted as
    // the form.
    const std::vector<Case> cases = {
        {"/~/type/dp/LON/0000000000000000-0/SNVT_temp", "0000000000000000-0/SNVT_temp", false},
        {"/~/type/value/LON/9FFFFF0000000000-3/UNVT_x", "9FFFFF0000000000-3/UNVT_x", false},
        {"0000000000000000-0/SNVT_temp", "0000000000000000-0/SNVT_temp", false},
        {"", "", true},
        {"/~/type/dp/LON", "", true},
        {"/~/type/dp//x", "", true},
        {"/~/type/dp/LON/", "", true},
        // the driver segment is "fragment" and "dp" has no "/"
        {TypeManager::restTypeGenericDp, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The capture is made anew for each row, so a warning from one text cannot satisfy or
        // spoil the check of the next.
        LogCapture log(Logger::WARN);
        TypeId id = manager.toTypeId(c.text);
        const std::string text = log.text();
        if (c.typeId.empty()) EXPECT_FALSE(static_cast<bool>(id));
        else EXPECT_EQ(id.toString(), c.typeId);
        // Comparing the search result with the flag tests both ways: the warning must appear for
        // bad texts and must be absent for good ones.
        EXPECT_EQ(text.find("[TypeManager::toTypeId] wrong typeId '" + c.text + "'") != std::string::npos, c.warning)
            << text;
    }
    // another driver word is accepted with a trace line
    TypeManager other("OTHER");
    LogCapture log(Logger::TRACE);
    // The ids are equal because the driver word is not part of a TypeId. A foreign driver
    // therefore costs a log line, not the result.
    EXPECT_TRUE(other.toTypeId("/~/type/dp/LON/0000000000000000-0/SNVT_temp") ==
                manager.toTypeId("/~/type/dp/LON/0000000000000000-0/SNVT_temp"));
    EXPECT_NE(log.text().find("[TypeManager::toTypeId] probably wrong driver in type "
                              "'/~/type/dp/LON/0000000000000000-0/SNVT_temp'"),
              std::string::npos);
}

TEST(TypeManagerTest, FullTypeIds)
{
    TypeManager manager("LON");
    struct Case {
        TypeId id;
        std::string dp;
        std::string value;
    };
    // The prefix is written masked: 9FFFFF0500000000-3 comes out as 9FFFFF0000000000-3. Profiles
    // use "fb" whether or not the value form is asked for, and the generic NV type has a dp form
    // but an empty value form.
    const std::vector<Case> cases = {
        {TypeId(kest::nvdefs::RT_NvType, "", "_temp"), "/~/type/dp/LON/0000000000000000-0/SNVT_temp",
         "/~/type/value/LON/0000000000000000-0/SNVT_temp"},
        {TypeId(kest::nvdefs::RT_CpType, "9FFFFF0500000000-3", "_x"), "/~/type/dp/LON/9FFFFF0000000000-3/UCPT_x",
         "/~/type/value/LON/9FFFFF0000000000-3/UCPT_x"},
        {TypeId(kest::nvdefs::RT_FpType, "", "_x"), "/~/type/fb/LON/0000000000000000-0/SFPT_x",
         "/~/type/fb/LON/0000000000000000-0/SFPT_x"},
        {TypeId(kest::nvdefs::RT_NvType, "", TypeId::GenericNvType), TypeManager::restTypeGenericDp, ""},
        {TypeId::None, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dp);
        EXPECT_EQ(manager.toFullTypeId(c.id, false), c.dp);
        EXPECT_EQ(manager.toFullTypeId(c.id, true), c.value);
        if (!c.value.empty()) {
            // The way back must give an equal id even for the UCPT row, where the case holds
            // 9FFFFF05... and the text only 9FFFFF00.... Equality of ids thus cannot depend on the
            // digits that the mask clears.
            EXPECT_TRUE(manager.toTypeId(c.value) == c.id);
        }
    }
}

TEST(TypeManagerTest, LookUpsByIndex)
{
    std::unique_ptr<TypeManager> manager = kest::testing::managerFor("types");
    // Index 105 exists in the standard set, so the null result comes from the invalid kind alone.
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_Invalid, 105), nullptr);
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_NvType, 105), manager->getType("/SNVT_temp"));
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_NvType, 9999), nullptr);
    EXPECT_EQ(manager->getVarTypeByIndex("", kest::nvdefs::RT_CpType, 49), manager->getVarType("/SCPT_maxSendTime"));
    EXPECT_EQ(manager->getFpTypeByIndex("", 3), manager->getFpType("/SFPT_x"));
    // Indexes are counted per kind: 105 is an NV type above but no profile.
    EXPECT_EQ(manager->getFpTypeByIndex("", 105), nullptr);

    // the look-up uses the masked prefix, the id keeps the caller's text
    TypeId byIndex = manager->getTypeIdByIndex("9FFFFF0500000000-3", kest::nvdefs::RT_NvType, 2);
    EXPECT_EQ(byIndex.getId(), "_u");
    // The program id still has its 05 here, while toString on the next line clears it. Code that
    // needs the caller's exact device must read getProgId.
    EXPECT_EQ(byIndex.getProgId().toString(), "9FFFFF0500000000");
    EXPECT_EQ(byIndex.toString(), "9FFFFF0000000000-3/UNVT_u");
    EXPECT_TRUE(manager->getTypeIdByIndex("9FFFFF0500000000-3", kest::nvdefs::RT_NvType, 77) == TypeId::None);

    // a kind without file in the set
    LogCapture log(Logger::DEBUG);
    // The 'vendor' set has NV types, as the look-up of index 2 showed, but no cp group, so null is
    // returned and the reason is logged.
    EXPECT_EQ(manager->getTypeByIndex("9FFFFF0500000000-3", kest::nvdefs::RT_CpType, 1), nullptr);
    EXPECT_NE(log.text().find("[TypeManager::getTypeByIndex] no resource-group 'cp' in file-set "
                              "'vendor/9fffff0000000000-3'"),
              std::string::npos);
}

// The search starts at the scope of the prefix and goes down to 0. At each scope it tries the
// program id with its leading 8 and 9 exchanged, then the id as given.
TEST(TypeManagerTest, SearchFpTypeSwapsEightAndNineAndDescendsScopes)
{
    std::unique_ptr<TypeManager> manager = kest::testing::managerFor("types");
    struct Case {
        std::string prefix;
        int32_t key;
        std::string found; // empty: None
    };
    // Key 101 from 9FFFFF05...-3 is absent at scope 3 and found at scope 2 under the swapped id
    // 80000005.... From 9FFFFF05...-1 the same key gives the scope 1 profile, because the search
    // never climbs to a higher scope. Malformed prefixes give None and do not fall back to the
    // standard scope, although key 3 exists there.
    const std::vector<Case> cases = {
        // the swapped program id is tried first at each scope
        {"8FFFFF0500000000-3", 100, "9FFFFF0000000000-3/UFPT_nine"},
        {"9FFFFF0500000000-3", 100, "8FFFFF0000000000-3/UFPT_eight"},
        // scope 2 before scope 1
        {"8FFFFF0500000000-3", 101, "8000000500000000-2/UFPT_eight2"},
        {"9FFFFF0500000000-3", 101, "8000000500000000-2/UFPT_eight2"},
        {"9FFFFF0500000000-1", 101, "9000000500000000-1/UFPT_nine1"},
        // last the standard scope
        {"9FFFFF0500000000-3", 3, "0000000000000000-0/SFPT_x"},
        {"", 3, "0000000000000000-0/SFPT_x"},
        {"", 77, ""},
        {"9FFFFF0500000000-3", 77, ""},
        {"9FFFF", 3, ""},
        {"9FFFFF0500000000-33", 3, ""},
        // a scope digit without mask row is no prefix to search
        {"9FFFFF0500000000-9", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + " " + std::to_string(c.key));
        TypeId found = manager->searchFpType(c.prefix, c.key);
        if (c.found.empty()) EXPECT_TRUE(found == TypeId::None) << found.toString();
        else EXPECT_EQ(found.toString(), c.found);
    }
    // a later profile of the same key takes the entry
    EXPECT_EQ(manager->searchFpType("", 0).getId(), "_nokey");

    // every prefix was searched for once: no folder walk and no file read again
    LogCapture log(Logger::DEBUG);
    // Key 77 is in no set, so the search runs through all scopes. The rows above already did this
    // from 9FFFFF05...-3, and starting from the 8 only swaps the order in which the same prefixes
    // are tried.
    EXPECT_TRUE(manager->searchFpType("8FFFFF0500000000-3", 77) == TypeId::None);
    const std::string text = log.text();
    EXPECT_EQ(text.find("[ResourceFileSet::locateFolder]"), std::string::npos) << text;
    EXPECT_EQ(text.find("going to load"), std::string::npos) << text;
}

// A data point is found in two steps: prefix and key select the profile, then kind and number
// select the entry within it. With followBase the second step uses the base profile instead.
TEST(TypeManagerTest, SearchDpRef)
{
    std::unique_ptr<TypeManager> manager = kest::testing::managerFor("types");
    struct Case {
        std::string prefix;
        int32_t dpType;
        int32_t key;
        int32_t member;
        bool followBase;
        const char* name; // null: none
    };
    // Numbers count separately per kind: with key 3, number 2 is nviNoIdx among the NVs and
    // cpSend2 among the CPs. Number 1 is nvoValue in the profile itself, but nviRequest with
    // followBase, which comes from its base.
    const std::vector<Case> cases = {
        {"", kest::nvdefs::DpRef::DT_Nv, 3, 1, false, "nvoValue"},
        {"", kest::nvdefs::DpRef::DT_Nv, 3, 2, false, "nviNoIdx"},
        {"", kest::nvdefs::DpRef::DT_Cp, 3, 2, false, "cpSend2"},
        {"", kest::nvdefs::DpRef::DT_Nv, 3, 1, true, "nviRequest"},
        {"", kest::nvdefs::DpRef::DT_Nv, 3, 3, false, nullptr},
        // a profile without base gives nothing with followBase
        {"", kest::nvdefs::DpRef::DT_Nv, 0, 1, true, nullptr},
        {"9FFFFF0500000000-3", kest::nvdefs::DpRef::DT_Nv, 100, 1, false, "nvoOut"},
        {"9FFFFF0500000000-3", kest::nvdefs::DpRef::DT_Nv, 77, 1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + " " + std::to_string(c.key) + " " + std::to_string(c.member));
        const kest::nvdefs::DpRef* dpRef = manager->searchDpRef(c.prefix, c.dpType, c.key, c.member, c.followBase);
        // Rows that expect nothing must leave the iteration here, before the fatal null check and
        // the read of _name.
        if (!c.name) {
            EXPECT_EQ(dpRef, nullptr);
            continue;
        }
        ASSERT_NE(dpRef, nullptr);
        EXPECT_EQ(dpRef->_name, c.name);
    }
    // searchVarType takes the same arguments and returns the type of the data point, here that of
    // nvoValue, or None if there is no such point.
    EXPECT_EQ(manager->searchVarType("", kest::nvdefs::DpRef::DT_Nv, 3, 1, false).toString(),
              "0000000000000000-0/SNVT_temp_p");
    EXPECT_TRUE(manager->searchVarType("", kest::nvdefs::DpRef::DT_Nv, 3, 9, false) == TypeId::None);

    // bad arguments give nothing before any file is read
    std::unique_ptr<TypeManager> fresh = kest::testing::managerFor("types");
    LogCapture log(Logger::DEBUG);
    // A new manager is needed because the one above has its files loaded and would log no load in
    // any case. Numbers start at 1, keys may not be negative, and "12345" is not a complete
    // prefix.
    EXPECT_EQ(fresh->searchDpRef("", kest::nvdefs::DpRef::DT_Nv, 3, 0, false), nullptr);
    EXPECT_EQ(fresh->searchDpRef("", kest::nvdefs::DpRef::DT_Nv, -1, 1, false), nullptr);
    EXPECT_EQ(fresh->searchDpRef("12345", kest::nvdefs::DpRef::DT_Nv, 3, 1, false), nullptr);
    EXPECT_EQ(log.text().find("going to load"), std::string::npos);
}

} // namespace
