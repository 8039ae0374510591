/*
 * Checks the types built from the "types" scenario: scalars, bit fields, arrays, unions, formats,
 * references and defaults. SetUp loads the scenario before each test and keeps the first type and
 * the log. The tests then look up further types through the same manager and compare their fields,
 * their member trees and the warnings the load left behind. None of them loads anything itself, so
 * a changed fixture can affect several tests at once.
 */
#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/MemRef.h"
#include "nvdefs/EnumType.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"
#include "nvdefs/format/FormatQuery.h"

#include "nvdefs/TypesScenarioTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kest::base::Logger;
using kest::nvdefs::CpType;
using kest::nvdefs::MemAggregate;
using kest::nvdefs::MemBitfield;
using kest::nvdefs::MemFloat;
using kest::nvdefs::MemScalar;
using kest::nvdefs::Member;
using kest::nvdefs::NcTyped;
using kest::nvdefs::TypeId;
using kest::nvdefs::TypeManager;
using kest::nvdefs::VarType;

namespace {

// The standard NV types of the "types" scenario, loaded once per test with the log of
// the load kept.
class VarBuilderTest : public kest::testing::TypesScenarioTest {
protected:
    void SetUp() override
    {
        // The log is captured at DEBUG because the tests search it for more than warnings, such as
        // the inferred resource type of a reference.
        first = load(Logger::DEBUG, [](TypeManager& types) { return types.getVarType("/SNVT_temp"); });
        // A fatal failure in SetUp keeps the test body from running, so the tests can use first
        // without a check of their own.
        ASSERT_NE(first, nullptr) << loadLog;
    }

    // Takes the part behind "SNVT_": nv("lux") asks for "0000000000000000-0/SNVT_lux". Format
    // variants work the same way, as in nv("temp_p-US").
    const VarType* nv(const std::string& id) { return manager->getVarType("0000000000000000-0/SNVT_" + id); }

    // Returns null when the root is not an aggregate, the name is not found, or the member is of
    // another kind than T. One null check at the caller therefore covers the member's presence and
    // its kind.
    template <typename T> const T* child(const Member* root, const char* name)
    {
        const auto* aggregate = dynamic_cast<const MemAggregate*>(root);
        return aggregate ? dynamic_cast<const T*>(aggregate->findMember(name)) : nullptr;
    }

    const VarType* first = nullptr;
};

TEST_F(VarBuilderTest, ScalarWithScalingLimitsAndUnit)
{
    EXPECT_EQ(first->_typeId.getType(), kest::nvdefs::RT_NvType);
    // The id keeps the underscore but not the letters before it; the resource type stands for
    // those, and toString puts them back below.
    EXPECT_EQ(first->getId(), "_temp");
    EXPECT_EQ(first->_index, 105);
    EXPECT_EQ(first->_size, 2u);
    EXPECT_EQ(first->_flags, 0u);
    const auto* root = dynamic_cast<const MemScalar*>(first->getRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->_ncType, NcTyped::NC_SignedLong);
    EXPECT_EQ(root->_a, 1);
    EXPECT_EQ(root->_b, -2);
    EXPECT_EQ(root->_c, 0);
    // Whether a limit was given is kept apart from its value, because the value alone cannot tell.
    // Here -100 lies within the signed 16-bit range and is kept as it stands.
    EXPECT_TRUE(root->_min.isSet);
    EXPECT_EQ(root->_min.value, -100);
    EXPECT_EQ(root->_max.value, 32767);
    EXPECT_FALSE(root->_invalid.isSet);
    // The degree sign in UTF-8. The literal is split because C is a hex digit and would otherwise
    // be read as part of the \xB0 escape; the F further down needs the same split.
    EXPECT_EQ(root->_unit, "\xC2\xB0" "C");
    // the built type keeps the default prefix: its file set stands for the folder
    EXPECT_EQ(first->_typeId.toString(), "0000000000000000-0/SNVT_temp");

    const auto* lux = dynamic_cast<const MemScalar*>(nv("lux")->getRoot());
    ASSERT_NE(lux, nullptr);
    // Sixteen bits without sign, so a limit of -1 becomes 65536 - 1 = 65535.
    EXPECT_EQ(lux->_ncType, NcTyped::NC_UnsignedLong);
    // a negative limit wraps into the unsigned range of the nc-type given before it
    EXPECT_EQ(lux->_min.value, 65535);
    EXPECT_EQ(lux->_b, -1);
    EXPECT_EQ(lux->_unit, "lux");
}

TEST_F(VarBuilderTest, BitFieldStructure)
{
    const VarType* type = nv("state_bits");
    ASSERT_NE(type, nullptr);
    const auto* low = child<MemBitfield>(type->getRoot(), "low");
    const auto* high = child<MemBitfield>(type->getRoot(), "high");
    const auto* code = child<MemScalar>(type->getRoot(), "code");
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(low->_signed);
    // The two fields fill one byte without overlap: low takes bits 0 to 2, high takes bits 3 to 7.
    // The minimum of -4 is the lowest value that three signed bits can hold.
    EXPECT_EQ(low->_offset, 0);
    EXPECT_EQ(low->_width, 3);
    EXPECT_EQ(low->_min.value, -4);
    EXPECT_FALSE(high->_signed);
    EXPECT_EQ(high->_offset, 3);
    EXPECT_EQ(high->_width, 5);
    EXPECT_EQ(high->_a, 2);
    EXPECT_EQ(high->_c, 1);
    // min before nc-type counts against the default "unsigned char"
    EXPECT_EQ(code->_min.value, 255);
    // The bit fields share a byte, 3 + 5 = 8 bits, and code adds 8 more. Counting a whole byte for
    // each bit field would give 24.
    EXPECT_EQ(type->getRoot()->getBitCount(*manager), 16u);
}

TEST_F(VarBuilderTest, BitFieldPastItsByteIsRefused)
{
    // The field would end at bit 10, as 6 + 4 = 10, and a bit field may not reach into the next
    // byte.
    EXPECT_NE(loadLog.find("[VarBuilder][_wide_bits] bit field 'wide' refused: offset 6 + width 4 passes 8 bits"),
              std::string::npos);
    const auto* root = dynamic_cast<const MemAggregate*>(nv("wide_bits")->getRoot());
    ASSERT_NE(root, nullptr);
    // Only the refused member is dropped. The type itself still loads, and the member that follows
    // in the file is kept.
    ASSERT_EQ(root->getMembers().size(), 1u);
    EXPECT_EQ(root->getMembers()[0]->getProgName(), "after");
    EXPECT_EQ(root->findMember("wide"), nullptr);
}

TEST_F(VarBuilderTest, ArraysAndFloats)
{
    const VarType* type = nv("bytes");
    const auto* data = child<MemScalar>(type->getRoot(), "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->_arraySize, 10u);
    // the minimum after the member element still applies to it
    EXPECT_EQ(data->_arrayMinSize, 0);
    // A minimum below the size makes the array dynamic: 0 is less than 10 here, while f below has
    // 2 for both and stays fixed.
    EXPECT_TRUE(data->isDynamicArray());
    const auto* count = child<MemScalar>(type->getRoot(), "count");
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(count->isArray());
    const auto* f = child<MemFloat>(type->getRoot(), "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->_ncType, NcTyped::NC_DoubleFloat);
    // a size without minimum is a fixed array
    EXPECT_EQ(f->_arraySize, 2u);
    EXPECT_EQ(f->_arrayMinSize, 2);
    // floating scaling factors are rounded half to even
    EXPECT_EQ(f->_a, 2);
    // With half to even a tie goes to the even neighbour, so 2.5 gives 2 while -1.5 gives -2.
    EXPECT_EQ(f->_b, -2);
    EXPECT_EQ(f->_c, 3);
}

TEST_F(VarBuilderTest, UnionDiscriminatorFromFormat)
{
    const VarType* type = nv("choice");
    const auto* u = child<MemAggregate>(type->getRoot(), "u");
    const auto* plain = child<MemAggregate>(type->getRoot(), "plain");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(u->isUnion());
    EXPECT_EQ(u->_discriminatorPath, "sel");
    EXPECT_EQ(u->getMembers().size(), 2u);
    EXPECT_NE(u->findMember("b"), nullptr);
    // A union without a discriminator is kept all the same: the path stays empty and the load logs
    // which union it was.
    EXPECT_EQ(plain->_discriminatorPath, "");
    EXPECT_NE(loadLog.find("[nvdefs] 0000000000000000-0/SNVT_choice: no discriminator for union at plain"),
              std::string::npos);
    EXPECT_EQ(type->getRoot()->getBitCount(*manager), 8u + 32u + 8u);
    // "cat" other than "union", or none, is a structure, the latter with a warning
    const auto* aggregate = dynamic_cast<const MemAggregate*>(type->getRoot());
    ASSERT_NE(aggregate, nullptr);
    EXPECT_FALSE(aggregate->isUnion());
    EXPECT_NE(loadLog.find("[VarBuilder] missing attribute 'cat' in aggregate"), std::string::npos);
}

TEST_F(VarBuilderTest, TextTypeAndFormats)
{
    const VarType* text = nv("str_asc");
    // The type holds both the parsed tree, from getFormat, and the source text, in _formats.
    // usesAsString asks the tree whether a member is shown through %s, as ascii is here.
    ASSERT_NE(text->getFormat(), nullptr);
    EXPECT_TRUE(kest::nvdefs::format::usesAsString(text->getFormat(), "ascii"));
    EXPECT_EQ(text->getFormatKey(), "");
    EXPECT_EQ(text->_formats.at(""), "text(\"%s\", ascii)");
}

TEST_F(VarBuilderTest, FormatVariantsExistByIdOnly)
{
    const VarType* base = nv("temp_p");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->_flags, 4u);
    // One item with several formats gives one base type that holds all the texts, plus variants
    // that are found under the base id, a hyphen and the format key.
    EXPECT_EQ(base->_formats.size(), 3u);
    // the text is stored without surrounding white space
    EXPECT_EQ(base->_formats.at("US"), "text(\"%f\", *1.8+32(1:74))");
    ASSERT_NE(base->getFormat(), nullptr);
    EXPECT_EQ(base->getFormatKey(), "");
    const auto* baseRoot = dynamic_cast<const MemScalar*>(base->getRoot());
    ASSERT_NE(baseRoot, nullptr);
    // The factor and offset belong to the US text, so they must not show up on the base type,
    // which keeps its own unit.
    EXPECT_EQ(baseRoot->findDisplayScaling(), nullptr);
    EXPECT_EQ(baseRoot->_unit, "\xC2\xB0" "C");
    EXPECT_EQ(baseRoot->_invalid.value, 32767);

    const VarType* us = nv("temp_p-US");
    ASSERT_NE(us, nullptr);
    EXPECT_EQ(us->getId(), "_temp_p-US");
    EXPECT_TRUE(us->hasFlag(kest::nvdefs::BaseType::F_FormatVariant));
    EXPECT_TRUE(us->hasFlag(kest::nvdefs::BaseType::F_StlpStd));
    // The variant shares index 106 with its base, so an index alone cannot tell them apart;
    // look-up by index has to settle on the base, as checked at the end.
    EXPECT_EQ(us->_index, 106);
    EXPECT_EQ(us->getFormatKey(), "US");
    // A variant has no texts of its own; its format key says which of the base's texts it stands
    // for.
    EXPECT_TRUE(us->_formats.empty());
    const auto* usRoot = dynamic_cast<const MemScalar*>(us->getRoot());
    ASSERT_NE(usRoot, nullptr);
    // The variant needs a member tree of its own, because its unit and display scaling are set on
    // the root and would otherwise change the base type too.
    EXPECT_NE(usRoot, baseRoot);
    ASSERT_NE(usRoot->findDisplayScaling(), nullptr);
    // Factor and offset come from "*1.8+32" in the format text: a value of 100 is shown as 100 *
    // 1.8 + 32 = 212. The reference 1:74 behind them supplies the unit.
    EXPECT_EQ(*usRoot->findDisplayScaling(), std::make_pair(1.8, 32.0));
    EXPECT_EQ(usRoot->_unit, "\xC2\xB0" "F");
    // The invalid value stays as on the base, since the scaling concerns only the display.
    EXPECT_EQ(usRoot->_invalid.value, 32767);
    // a unit reference the dictionary does not hold empties the unit
    const VarType* si2 = nv("temp_p-SI2");
    ASSERT_NE(si2, nullptr);
    EXPECT_EQ(si2->getRoot()->_unit, "");
    const auto* si2Root = dynamic_cast<const MemScalar*>(si2->getRoot());
    ASSERT_NE(si2Root, nullptr);
    EXPECT_EQ(si2Root->findDisplayScaling(), nullptr);

    // by index only the base type
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_NvType, 106), base);
    EXPECT_EQ(manager->getType(TypeId::StdPrefix + "/SNVT_temp_p-US"), us);
}

TEST_F(VarBuilderTest, FormatWarnings)
{
    EXPECT_NE(loadLog.find("[VarBuilder] p-name differs from identifier: p-name=SNVT_temp_p_other  id=_temp_p"),
              std::string::npos);
    // The space at the end of the search text matters: without it the text would also match the
    // "SNVT_temp_p_other" of the warning above.
    EXPECT_EQ(loadLog.find("p-name=SNVT_temp "), std::string::npos);
    EXPECT_NE(loadLog.find("[VarBuilder] format-id does not begin with type name: format='other#x' type='_misc' "),
              std::string::npos);
    // The warning does not drop the format. Its variant is registered with the whole format id
    // behind the hyphen.
    EXPECT_NE(nv("misc-other#x"), nullptr);
    EXPECT_NE(loadLog.find("no member at path q"), std::string::npos);
    EXPECT_NE(loadLog.find("[VarBuilder] no 'id' given for format"), std::string::npos);
    // Without an id there is no key to store the text under, so the format is left out while the
    // type still loads.
    EXPECT_TRUE(nv("noid_fmt")->_formats.empty());
    // a format that cannot be parsed leaves the type without one; the file still loads
    EXPECT_NE(loadLog.find("[nvdefs] could not build format structure for '': could not parse concatenation part"),
              std::string::npos);
    ASSERT_NE(nv("badfmt"), nullptr);
    EXPECT_EQ(nv("badfmt")->getFormat(), nullptr);
}

TEST_F(VarBuilderTest, ReferencesAndAliases)
{
    const VarType* alias = nv("temp_alias");
    const auto* ref = dynamic_cast<const kest::nvdefs::MemRef*>(alias->getRoot());
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->_refTypeId == TypeId(kest::nvdefs::RT_NvType, "", "_temp"));
    // Resolving gives the very object the manager holds, not a copy, so pointers can be compared.
    EXPECT_EQ(ref->resolve(*manager), first);
    // The alias has no size of its own: the count follows the reference to _temp, whose 2 bytes
    // make 16 bits.
    EXPECT_EQ(alias->getRoot()->getBitCount(*manager), 16u);

    const VarType* mixed = nv("mixed_ref");
    const auto* r = child<kest::nvdefs::MemRef>(mixed->getRoot(), "r");
    ASSERT_NE(r, nullptr);
    // the href names the CP file, the text an NV type: the text wins
    EXPECT_EQ(r->_refTypeId.getType(), kest::nvdefs::RT_NvType);
    // The prefix of a user type is cut off like that of a standard one: "UNVT_abc" becomes "_abc".
    EXPECT_EQ(r->_refTypeId.getId(), "_abc");
    EXPECT_NE(loadLog.find("[VarBuilder::setRefValue] inferring resource type 'nv' from 'UNVT_abc'"),
              std::string::npos);
    const auto* mode = child<kest::nvdefs::MemEnum>(mixed->getRoot(), "mode");
    ASSERT_NE(mode, nullptr);
    // Enum ids have no such prefix to lose and stay as written.
    EXPECT_EQ(mode->_refTypeId.getId(), "mode_t");
    const kest::nvdefs::EnumType* modes = mode->resolveEnum(*manager);
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->getName(1), "on");
}

TEST_F(VarBuilderTest, DefaultsProgNamesAndDuplicates)
{
    EXPECT_NE(loadLog.find("[VarBuilder] can only set default value in CP"), std::string::npos);
    const auto* cp = dynamic_cast<const CpType*>(manager->getVarType("/SCPT_maxSendTime"));
    ASSERT_NE(cp, nullptr);
    // The default is kept as text, so it is compared with "0" and not with a number.
    EXPECT_EQ(cp->_defaultValue, "0");
    EXPECT_EQ(cp->_index, 49);

    // a p-name before the member element names the enclosing aggregate
    const VarType* order = nv("pname_order");
    EXPECT_EQ(order->getRoot()->getProgName(), "outer");
    EXPECT_NE(child<MemScalar>(order->getRoot(), "inner"), nullptr);

    // the second item of an id replaces the first
    const VarType* dup = nv("dup");
    // The size shows which item won. The log line below names the same id on both sides of the
    // arrow, as the type takes the place of its namesake.
    EXPECT_EQ(dup->_size, 2u);
    EXPECT_NE(loadLog.find("[ResourceGroup::internalAddType] replacing type index 400 (_dup->_dup)"),
              std::string::npos);
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_NvType, 400), dup);
    // an index left behind by a replaced type finds nothing
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_NvType, 401), nullptr);
    // The item that took over carries another number, so the id and the new index both lead to it
    // while the old index is dead.
    EXPECT_EQ(manager->getTypeByIndex("", kest::nvdefs::RT_NvType, 402), nv("moved"));
}

} // namespace
