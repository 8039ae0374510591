#include "nvdefs/TypeManager.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/VarType.h"

#include "kest/LogCapture.h"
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
        TypeManager manager("LON");
        for (TypeManager::UnionModeBit bit : c.bits) manager.setUnionModeBit(bit);
        EXPECT_EQ(manager.isUnionJsonToRawHex(), c.jsonToRawHex);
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
    manager.setBaseDir("/nonexistent-resource-dir");
    EXPECT_EQ(manager.getType(TypeId::None), nullptr);

    manager.getResourceFileSet(TypeId::StdPrefix)->addType(kest::nvdefs::RT_NvType, makeNv("_temp", 105));
    manager.getResourceFileSet("9FFFFF0000000000-3")->addType(kest::nvdefs::RT_NvType, makeNv("_temp", 7));

    const kest::nvdefs::BaseType* standard = manager.getType("/~/type/dp/LON/0000000000000000-0/SNVT_temp");
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->_index, 105);
    EXPECT_EQ(manager.getType("0000000000000000-0/SNVT_temp"), standard);
    EXPECT_EQ(manager.getVarType("/SNVT_temp"), standard);
    // the masked prefix text names the set
    const kest::nvdefs::BaseType* user = manager.getType("9FFFFF0500000000-3/UNVT_temp");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->_index, 7);
    EXPECT_EQ(manager.getType("9FFFFF0500000000-4/UNVT_temp"), nullptr);

    // a kind without a group and without a file
    LogCapture log(Logger::DEBUG);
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
    TypeManager assigned("OTHER");
    assigned = *original;
    original.reset();
    for (TypeManager* manager : {&copy, &assigned}) {
        EXPECT_EQ(manager->getDriverType(), "LON");
        EXPECT_TRUE(manager->getUseDynamicArrays());
        EXPECT_TRUE(manager->isUnionJsonToRawHex());
        EXPECT_NE(manager->getType("/SNVT_temp"), nullptr);
    }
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
        LogCapture log(Logger::WARN);
        TypeId id = manager.toTypeId(c.text);
        const std::string text = log.text();
        if (c.typeId.empty()) EXPECT_FALSE(static_cast<bool>(id));
        else EXPECT_EQ(id.toString(), c.typeId);
        EXPECT_EQ(text.find("[TypeManager::toTypeId] wrong typeId '" + c.text + "'") != std::string::npos, c.warning)
            << text;
    }
    // another driver word is accepted with a trace line
    TypeManager other("OTHER");
    LogCapture log(Logger::TRACE);
    EXPECT_TRUE(other.toTypeId("/~/type/dp/LON/0000000000000000-0/SNVT_temp") ==
                manager.toTypeId("/~/type/dp/LON/0000000000000000-0/SNVT_temp"));
    EXPECT_NE(log.text().find("[TypeManager::toTypeId] probably wrong driver in type "
                              "'/~/type/dp/LON/0000000000000000-0/SNVT_temp'"),
              std::string::npos);
}

} // namespace
