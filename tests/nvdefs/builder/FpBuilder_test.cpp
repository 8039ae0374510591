/*
 * Checks the profiles built from the "types" fixture: their keys and bases, and the attributes of
 * their NV and CP members. SetUp fetches the profile with the odd attributes first and keeps the
 * log of that load, which the tests then search for the builder's messages. Both profiles stay
 * owned by the manager.
 */
#include "nvdefs/FpType.h"
#include "nvdefs/TypeManager.h"

#include "nvdefs/TypesScenarioTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::Logger;
using kest::nvdefs::DpRef;
using kest::nvdefs::FpType;
using kest::nvdefs::TypeId;

namespace {

class FpBuilderTest : public kest::testing::TypesScenarioTest {
protected:
    // The first lookup must go through load(), since reading the file logs its messages only then.
    // A failed ASSERT here makes gtest skip the test body, so the tests can use both pointers
    // unchecked.
    void SetUp() override
    {
        x = load(Logger::WARN, [](kest::nvdefs::TypeManager& types) { return types.getFpType("/SFPT_x"); });
        ASSERT_NE(x, nullptr);
        node = manager->getFpType("/SFPT_node");
        ASSERT_NE(node, nullptr);
    }

    const FpType* x = nullptr;
    const FpType* node = nullptr;
};

TEST_F(FpBuilderTest, ProfileAttributesAndBase)
{
    EXPECT_EQ(node->getKey(), 0);
    EXPECT_EQ(node->_flags, 4u);
    EXPECT_FALSE(node->hasBase());
    EXPECT_EQ(x->getKey(), 3);
    EXPECT_EQ(x->_index, 3);
    EXPECT_EQ(x->_flags, 1u);
    ASSERT_TRUE(x->hasBase());
    EXPECT_TRUE(x->getBase() == TypeId(kest::nvdefs::RT_FpType, "", "_node"));
    // The base is stored as an id, and looking it up gives the very object fetched in SetUp.
    EXPECT_EQ(manager->getFpType(x->getBase()), node);
    EXPECT_NE(loadLog.find("[FpBuilder::setIdAndIndex] no key for _nokey"), std::string::npos);
}

TEST_F(FpBuilderTest, MemberNvsAndCps)
{
    const DpRef* request = node->getDpRefByIndex(DpRef::DT_Nv, 1);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->_name, "nviRequest");
    // The entry points back to the profile that holds it.
    EXPECT_EQ(request->_fp, node);
    EXPECT_TRUE(request->_mandatory);
    EXPECT_EQ(request->_direction, DpRef::D_Input);
    EXPECT_EQ(request->_member, 1);
    EXPECT_TRUE(request->_typeId == TypeId(kest::nvdefs::RT_NvType, "", "_temp"));
    EXPECT_EQ(node->getDpRefByIndex(DpRef::DT_Nv, 2)->_direction, DpRef::D_Output);

    const DpRef* value = x->getDpRefByIndex(DpRef::DT_Nv, 1);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->_hasMin && value->_hasMax && value->_hasDefault);
    EXPECT_EQ(value->_minValue, -10.5);
    EXPECT_EQ(value->_maxValue, 100.0);
    EXPECT_EQ(value->_defaultValue, 2.0);
    EXPECT_FALSE(value->_arrayAllowed);
    EXPECT_FALSE(value->_mandatory);
    EXPECT_EQ(value->_appliesTo, "x");
    // "in" is no direction: the default stays
    EXPECT_EQ(value->_direction, DpRef::D_Output);
    EXPECT_NE(loadLog.find("[FpBuilder::setDirection] direction unhandled: 'in'"), std::string::npos);
    // without "idx" the member is numbered by its position
    EXPECT_NE(loadLog.find("[FpBuilder::setIdAndIndex] no 'idx'-attr found in _x"), std::string::npos);
    const DpRef* noIdx = x->getDpRefByIndex(DpRef::DT_Nv, 2);
    ASSERT_NE(noIdx, nullptr);
    EXPECT_EQ(noIdx->_name, "nviNoIdx");
    // Index and member number differ: this is the second NV of the profile, yet its _member is 4.
    EXPECT_EQ(noIdx->_member, 4);
    EXPECT_FALSE(noIdx->_hasMin);
    EXPECT_TRUE(noIdx->_arrayAllowed);

    ASSERT_EQ(x->getCpColl().size(), 2u);
    const TypeId sendTime(kest::nvdefs::RT_CpType, "", "_maxSendTime");
    EXPECT_TRUE(x->getCpColl()[0]->_typeId == sendTime);
    EXPECT_EQ(x->getCpColl()[0]->_direction, DpRef::D_Input);
    EXPECT_EQ(x->getDpRefByTypeId(DpRef::DT_Cp, sendTime, "")->_name, "cpSend");
    // Both CPs have the same type, so the last argument decides: empty gives cpSend, "nvoValue"
    // gives cpSend2.
    EXPECT_EQ(x->getDpRefByTypeId(DpRef::DT_Cp, sendTime, "nvoValue")->_name, "cpSend2");
    EXPECT_EQ(x->getDpRefByMember(DpRef::DT_Cp, 2)->_name, "cpSend2");
}

} // namespace
