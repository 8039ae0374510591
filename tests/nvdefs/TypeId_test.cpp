/*
 * Checks how a TypeId is read from text, printed, masked by its scope, compared and ordered. Text
 * enters through fromString, or through fromLonFormatId when there is a name without a program id,
 * and leaves through toString and toLonFormat. The program id is kept as it was given; the scope's
 * mask is applied for printing and equality, while ordering looks at the stored bytes. A prefix
 * that cannot be parsed still leaves an id with a type and a name, but with an invalid scope and
 * no prefix text.
 */
#include "nvdefs/TypeId.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kest::base::Logger;
using kest::base::ProgId;
using kest::nvdefs::ResourceType;
using kest::nvdefs::TypeId;
using kest::testing::LogCapture;

namespace {

// Drops the result of fromString, so tests can also look at the id that a failed parse leaves
// behind.
TypeId parse(const std::string& text)
{
    TypeId id;
    id.fromString(text);
    return id;
}

TEST(TypeIdTest, DefaultIsNone)
{
    TypeId id;
    EXPECT_EQ(id.toString(), "0000000000000000-0/");
    EXPECT_EQ(id.toLonFormat(), "#0000000000000000[0].");
    EXPECT_TRUE(id == TypeId::None);
    EXPECT_FALSE(static_cast<bool>(id));
    EXPECT_EQ(TypeId::None.getScope(), TypeId::Scope0);
    // The empty id has a valid prefix, the standard one, so prefix validity does not tell whether
    // an id names a type.
    EXPECT_TRUE(TypeId::None.isPrefixValid());
}

// One text with the fields expected after parsing it and the two forms expected when printing it.
struct FormCase {
    std::string text;
    ResourceType type;
    std::string id;
    // 7 is the invalid scope. The number can differ from the digit in the text:
    // "0000000000000001-1" gives 0, because its masked program id is all zeros.
    int scope;           // getScope
    // Unmasked, so it can differ from the printed one even at scope 6: 80000101234500FF prints as
    // 80000101230500FF, where the byte 45 loses its upper half.
    std::string progId;  // raw program id as stored
    std::string printed; // toString
    std::string lonFormat;
};

TEST(TypeIdTest, StringFormsParseAndPrint)
{
    const std::vector<FormCase> cases = {
        {"0000000000000000-0/SNVT_temp", kest::nvdefs::RT_NvType, "_temp", 0, "0000000000000000",
         "0000000000000000-0/SNVT_temp", "#0000000000000000[0].SNVT_temp"},
        // the short form: an empty prefix is the standard one
        {"/SNVT_temp", kest::nvdefs::RT_NvType, "_temp", 0, "0000000000000000", "0000000000000000-0/SNVT_temp",
         "#0000000000000000[0].SNVT_temp"},
        // scope 3 masks bytes 3 to 7 in the printed prefix but keeps them stored
        {"9FFFFF0500000000-3/UNVT_abc", kest::nvdefs::RT_NvType, "_abc", 3, "9FFFFF0500000000",
         "9FFFFF0000000000-3/UNVT_abc", "#9FFFFF0000000000[3].UNVT_abc"},
        // scope 0 masks everything and is written as standard
        {"9FFFFF0500000000-0/UNVT_abc", kest::nvdefs::RT_NvType, "_abc", 0, "9FFFFF0500000000",
         "0000000000000000-0/SNVT_abc", "#0000000000000000[0].SNVT_abc"},
        {"80000101234500FF-6/UCPT_x", kest::nvdefs::RT_CpType, "_x", 6, "80000101234500FF",
         "80000101230500FF-6/UCPT_x", "#80000101230500FF[6].UCPT_x"},
        {"9FFFFF0500000000-4/UFPT_hvac", kest::nvdefs::RT_FpType, "_hvac", 4, "9FFFFF0500000000",
         "9FFFFF0500000000-4/UFPT_hvac", "#9FFFFF0500000000[4].UFPT_hvac"},
        {"0000000000000000-0/SCPT_maxSendTime", kest::nvdefs::RT_CpType, "_maxSendTime", 0, "0000000000000000",
         "0000000000000000-0/SCPT_maxSendTime", "#0000000000000000[0].SCPT_maxSendTime"},
        {"9FFFFF0500000000-3/hvac_t", kest::nvdefs::RT_Enum, "hvac_t", 3, "9FFFFF0500000000",
         "9FFFFF0000000000-3/hvac_t", "#9FFFFF0000000000[3].hvac_t"},
        // a prefix that cannot be parsed: no prefix text, invalid scope, written with "U"
        {"XYZ/UNVT_temp", kest::nvdefs::RT_NvType, "_temp", 7, "0000000000000000", "/UNVT_temp", "#].UNVT_temp"},
        // "S" makes the id standard whatever the prefix said
        {"XYZ/SNVT_temp", kest::nvdefs::RT_NvType, "_temp", 0, "0000000000000000", "0000000000000000-0/SNVT_temp",
         "#0000000000000000[0].SNVT_temp"},
        // a program id its scope masks to all zeros is the standard one, in both text forms
        {"0000000000000001-1/UNVT_x", kest::nvdefs::RT_NvType, "_x", 0, "0000000000000001",
         "0000000000000000-0/SNVT_x", "#0000000000000000[0].SNVT_x"},
        // eight and nine are different program ids here; only the functional-profile search swaps them
        {"8FFFFF0500000000-3/UNVT_abc", kest::nvdefs::RT_NvType, "_abc", 3, "8FFFFF0500000000",
         "8FFFFF0000000000-3/UNVT_abc", "#8FFFFF0000000000[3].UNVT_abc"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.text);
        TypeId id = parse(c.text);
        EXPECT_EQ(id.getType(), c.type);
        EXPECT_EQ(id.getId(), c.id);
        EXPECT_EQ(id.getScope(), c.scope);
        EXPECT_EQ(id.getProgId().toString(), c.progId);
        EXPECT_EQ(id.toString(), c.printed);
        EXPECT_EQ(id.toLonFormat(), c.lonFormat);
        // what is printed reads back as an equal id
        EXPECT_TRUE(parse(id.toString()) == id || !id.isPrefixValid());
        // An invalid prefix prints as nothing, and an empty prefix reads as the standard one.
        // "XYZ/UNVT_temp" therefore prints as "/UNVT_temp" and does not read back as the same id,
        // so such rows are exempt here and in the check above.
        if (id.isPrefixValid()) {
            EXPECT_EQ(parse(id.toString()).toString(), id.toString());
        }
    }
    EXPECT_TRUE(parse("/SNVT_temp") == parse("0000000000000000-0/SNVT_temp"));
    EXPECT_EQ(parse("0000000000000000-0/SNVT_temp").toLonFormatId(), "SNVT_temp");
}

// Hands each prefix straight to the constructor, so the one ending in a slash arrives whole
// instead of being split there. The digit 7 is the first above the highest scope, 6, and the slash
// is the character just below '0', so both edges of the digit range are tried.
TEST(TypeIdTest, ScopeDigitOutsideTableMakesPrefixInvalid)
{
    const std::vector<std::string> prefixes = {
        "9FFFFF0500000000-7", "9FFFFF0500000000-9", "9FFFFF0500000000-z", "9FFFFF0500000000-/",
        // no scope digit at all
        "9FFFFF0500000000-",
        // program id that does not parse
        "9FFFFF05000000QQ-3",
        // too short
        "9FFFFF", "9FFFFF0500000000"};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        TypeId id(kest::nvdefs::RT_NvType, prefix, "_abc");
        EXPECT_FALSE(id.isPrefixValid());
        EXPECT_EQ(id.getScope(), TypeId::ScopeInvalid);
        EXPECT_EQ(id.getPrefix(), "");
        EXPECT_EQ(id.toString(), "/UNVT_abc");
        // the mask of an unknown scope is never read: the masked id is all zero
        EXPECT_FALSE(id.getScopeMaskedProgId().isValid());
        EXPECT_FALSE(id.lowerScope());
    }
}

// A name that does not match one of the nv, cp or fp prefixes is not an error but becomes an enum,
// which keeps its whole text as id, while the other kinds drop the four letters. "SNVT" with
// nothing behind it is an enum as well, and in these cases only the empty text is refused.
TEST(TypeIdTest, LonFormatIdKinds)
{
    struct Case {
        std::string text;
        bool ok;
        ResourceType type;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"SNVT_x", true, kest::nvdefs::RT_NvType, "_x"},
        // the third character of an NV prefix is not checked
        {"SNXT_x", true, kest::nvdefs::RT_NvType, "_x"},
        {"UCPT_y", true, kest::nvdefs::RT_CpType, "_y"},
        {"SFPT_z", true, kest::nvdefs::RT_FpType, "_z"},
        {"SCXT_x", true, kest::nvdefs::RT_Enum, "SCXT_x"},
        {"SNVT", true, kest::nvdefs::RT_Enum, "SNVT"},
        {"XNVT_x", true, kest::nvdefs::RT_Enum, "XNVT_x"},
        {"hvac_t", true, kest::nvdefs::RT_Enum, "hvac_t"},
        {"", false, kest::nvdefs::RT_Invalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TypeId id;
        EXPECT_EQ(id.fromLonFormatId(c.text), c.ok);
        EXPECT_EQ(id.getType(), c.type);
        EXPECT_EQ(id.getId(), c.id);
    }
    // "U" keeps the prefix in force, "S" resets it
    TypeId user(kest::nvdefs::RT_Invalid, "9FFFFF0500000000-3", "");
    user.fromLonFormatId("UNVT_a");
    EXPECT_EQ(user.toString(), "9FFFFF0000000000-3/UNVT_a");
    user.fromLonFormatId("SNVT_a");
    EXPECT_EQ(user.toString(), "0000000000000000-0/SNVT_a");
}

// A text without a slash leaves the id empty and logs nothing from fromString even at TRACE, while
// a valid prefix with no name behind it is reported at DEBUG. The inner block ends the first
// capture before the second one starts.
TEST(TypeIdTest, FromStringWithoutSlashOrIdLogsOnlyForEmptyId)
{
    {
        LogCapture log(Logger::TRACE);
        TypeId id = parse("SNVT_temp");
        EXPECT_FALSE(static_cast<bool>(id));
        EXPECT_EQ(log.text().find("[TypeId::fromString]"), std::string::npos);
    }
    LogCapture log(Logger::DEBUG);
    TypeId id = parse("0000000000000000-0/");
    EXPECT_FALSE(static_cast<bool>(id));
    EXPECT_NE(log.text().find("[TypeId::fromString]failed to get type and id from '0000000000000000-0/'"),
              std::string::npos);
}

TEST(TypeIdTest, ScopeOperations)
{
    TypeId standard = parse("0000000000000000-0/SNVT_temp");
    EXPECT_FALSE(standard.lowerScope());
    EXPECT_EQ(standard.getScope(), TypeId::Scope0);

    TypeId user = parse("9FFFFF0500000000-3/UNVT_abc");
    EXPECT_TRUE(user.lowerScope());
    EXPECT_EQ(user.getScope(), TypeId::Scope2);
    // The new mask is applied to the stored program id, not to the one printed before. Scope 3
    // printed 9FFFFF0000000000, yet the byte 05 shows again at scope 2, which drops the FFFFF
    // instead.
    EXPECT_EQ(user.toString(), "9000000500000000-2/UNVT_abc");

    {
        LogCapture log(Logger::WARN);
        // A scope outside the table is logged and ignored; the id keeps Scope2, as checked after
        // the block.
        user.setScope(static_cast<TypeId::Scope>(9));
        EXPECT_NE(log.text().find("[TypeId::setScope] invalid scope 9/-1"), std::string::npos);
    }
    EXPECT_EQ(user.getScope(), TypeId::Scope2);
    user.setScope(TypeId::Scope5);
    EXPECT_EQ(user.getScope(), TypeId::Scope5);

    // Numbers outside 0 to 6 collapse into the invalid scope and do not come back: 8 becomes 7,
    // and 7 becomes -1.
    for (int n = -3; n < 10; ++n) {
        const TypeId::Scope scope = TypeId::numToScope(static_cast<int8_t>(n));
        EXPECT_EQ(scope, n >= 0 && n <= 6 ? n : 7);
        EXPECT_EQ(TypeId::scopeToNum(scope), n >= 0 && n <= 6 ? n : -1);
    }
}

// At scope 3 both program ids mask to 9FFFFF0000000000, so a and b are equal, but their stored
// bytes 05 and 06 still order them. A container sorted by the less-than operator therefore keeps
// two such ids as separate keys.
TEST(TypeIdTest, EqualityUsesMaskedProgramIdOrderingTheRawOne)
{
    TypeId a = parse("9FFFFF0500000000-3/UNVT_abc");
    TypeId b = parse("9FFFFF0600000000-3/UNVT_abc");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);

    // any field difference makes them unequal
    EXPECT_FALSE(a == parse("9FFFFF0500000000-4/UNVT_abc"));
    EXPECT_FALSE(a == parse("9FFFFF0500000000-3/UCPT_abc"));
    EXPECT_FALSE(a == parse("9FFFFF0500000000-3/UNVT_abd"));
    EXPECT_FALSE(a == parse("8FFFFF0500000000-3/UNVT_abc"));

    // ordering: type first, then program id, scope, id (a proper prefix first), prefix flag
    EXPECT_TRUE(parse("9FFFFF0500000000-3/UNVT_abc") < parse("0000000000000000-0/SCPT_abc"));
    // The program id decides before the name does, so "_z" with the standard one comes before
    // "_abc" with a user one.
    EXPECT_TRUE(parse("/SNVT_z") < parse("9FFFFF0500000000-3/UNVT_abc"));
    EXPECT_TRUE(parse("9FFFFF0500000000-2/UNVT_z") < parse("9FFFFF0500000000-3/UNVT_a"));
    EXPECT_TRUE(parse("/SNVT_ab") < parse("/SNVT_abc"));
    // Both ids store an all-zero program id and the same name, so the prefix flag decides and the
    // invalid one comes first. getScope would give 7 for it and 0 for the other, so the ordering
    // cannot be built on getScope.
    EXPECT_TRUE(parse("XYZ/UNVT_a") < parse("/UNVT_a"));
}

TEST(TypeIdTest, StripPrefixAndGenericNv)
{
    EXPECT_EQ(TypeId::stripPrefix("SFPT_x"), "_x");
    EXPECT_EQ(TypeId::stripPrefix("UCPT_x"), "_x");
    EXPECT_EQ(TypeId::stripPrefix("hvac_t"), "hvac_t");
    // Too short to hold a prefix, so it comes back unchanged.
    EXPECT_EQ(TypeId::stripPrefix("SNV"), "SNV");

    TypeId generic(kest::nvdefs::RT_NvType, "", TypeId::GenericNvType);
    EXPECT_TRUE(generic.isGenericNv());
    // A change of scope alone leaves the id generic; a different type or a user program id, as
    // below, does not.
    generic.setScope(TypeId::Scope3);
    EXPECT_TRUE(generic.isGenericNv());
    EXPECT_FALSE(TypeId(kest::nvdefs::RT_CpType, "", "_xxx").isGenericNv());
    EXPECT_FALSE(TypeId(kest::nvdefs::RT_NvType, "9FFFFF0500000000-3", "_xxx").isGenericNv());
}

// The names follow the numeric values of the enum from 0 on. Numbers outside it, here 5 and -1,
// give an empty string rather than a null pointer, so the result can go straight into a message.
TEST(TypeIdTest, ResourceTypeNames)
{
    const char* names[] = {"invalid", "enum", "nv", "cp", "fp", ""};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(kest::nvdefs::resourceTypeName(i), names[i]);
    EXPECT_STREQ(kest::nvdefs::resourceTypeName(-1), "");
}

} // namespace
