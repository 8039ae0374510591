/*
 * Checks the enum types built from the "types" fixture: which members are kept, which are dropped
 * and what is logged about it. The test makes its first lookup through load(), because the
 * builder's messages appear only while the file is being read.
 */
#include "nvdefs/EnumType.h"
#include "nvdefs/TypeManager.h"

#include "nvdefs/TypesScenarioTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::Logger;
using kest::nvdefs::EnumType;
using kest::nvdefs::TypeId;

namespace {

class EnumBuilderTest : public kest::testing::TypesScenarioTest {};

TEST_F(EnumBuilderTest, MembersOfTheFixture)
{
    const auto* modes = dynamic_cast<const EnumType*>(load(Logger::WARN, [](kest::nvdefs::TypeManager& types) {
        return types.getType(TypeId(kest::nvdefs::RT_Enum, "", "mode_t"));
    }));
    const std::string& text = loadLog;
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->_index, 1);
    struct Member {
        const char* name;
        int value;
    };
    for (const Member& m : {Member{"none", -1}, Member{"off", 0}, Member{"on", 1}, Member{"lowest", -128},
                            Member{"low", -5}}) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(modes->hasName(m.name));
        EXPECT_EQ(modes->getValue(m.name), m.value);
        // Each member must be found both ways, by name and by value, including the negative ones.
        EXPECT_EQ(modes->getName(static_cast<int8_t>(m.value)), m.name);
    }
    // out of range: dropped with a warning; a second member of value 1: dropped silently
    EXPECT_FALSE(modes->hasName("big"));
    // The value 200 is beyond 127, the top of the int8_t range in which names are looked up.
    EXPECT_NE(text.find("[EnumBuilder] big -> 200 (overflow)"), std::string::npos);
    EXPECT_FALSE(modes->hasName("again"));
    EXPECT_EQ(text.find("again"), std::string::npos);
    // everything inside "comment" and "refs" is skipped
    EXPECT_EQ(modes->getName(7), "");
    EXPECT_EQ(modes->getName(99), "");
    // a member without attributes keeps an empty name
    EXPECT_NE(text.find("[EnumBuilder] missing attributes in enum member"), std::string::npos);
    EXPECT_EQ(modes->getName(3), "");
    // The five named members and the nameless one make six; "big" and "again" are not counted.
    EXPECT_EQ(modes->getMemberCount(), 6u);
    EXPECT_FALSE(modes->hasFlag(kest::nvdefs::BaseType::F_CharEncoding));

    const auto* encodings =
        dynamic_cast<const EnumType*>(manager->getTypeByIndex("", kest::nvdefs::RT_Enum, 2));
    ASSERT_NE(encodings, nullptr);
    EXPECT_EQ(encodings->getId(), "char_encoding_t");
    // The flag separates this enum from mode_t, which must not have it.
    EXPECT_TRUE(encodings->hasFlag(kest::nvdefs::BaseType::F_CharEncoding));
}

} // namespace
