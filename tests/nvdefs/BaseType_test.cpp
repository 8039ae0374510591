/*
 * Builds enum, profile and variable types by hand, without a manager or resource files, and checks
 * the rules their containers keep. Objects made with new are handed to add, setRoot and setFormat
 * as raw pointers, and the tests then look at them through the getters. Copying differs by type:
 * copies of a profile share the same DpRef objects, while a cloned variable type gets its own
 * member tree. Where a lookup falls back or an argument is refused, the captured log text is what
 * shows which path ran.
 */
#include "nvdefs/BaseType.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/FpType.h"
#include "nvdefs/VarType.h"
#include "nvdefs/format/FormatParser.h"

#include "kest/LogCapture.h"
#include "nvdefs/MemberTrees.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using kest::base::Logger;
using kest::nvdefs::CpType;
using kest::nvdefs::DpRef;
using kest::nvdefs::EnumType;
using kest::nvdefs::FpType;
using kest::nvdefs::NvType;
using kest::nvdefs::TypeId;
using kest::nvdefs::VarType;
using kest::testing::LogCapture;

namespace {

TEST(EnumTypeTest, MembersAreUniqueByValueAndName)
{
    EnumType e;
    EXPECT_EQ(e._typeId.getType(), kest::nvdefs::RT_Enum);
    EXPECT_EQ(e._index, -1);
    e.addMember(0, "off");
    e.addMember(1, "on");
    // Value 1 and the name "on" are both taken by now, so this call and the next add nothing: the
    // first entry wins and the count stays at 2.
    e.addMember(1, "high");
    e.addMember(2, "on");
    EXPECT_EQ(e.getMemberCount(), 2u);
    EXPECT_EQ(e.getName(1), "on");
    // -1 is the answer for an unknown name, but it is also a legal member value, as "none" shows
    // below. hasName is what tells the two apart.
    EXPECT_EQ(e.getValue("high"), -1);
    EXPECT_FALSE(e.hasName("high"));
    EXPECT_EQ(e.getName(2), "");

    e.addMember(-1, "none");
    EXPECT_EQ(e.getValue("none"), -1);
    EXPECT_TRUE(e.hasName("none"));
    // The ends of the signed byte range. Kept as an unsigned byte, -128 would read 128 and sort
    // last instead of first.
    e.addMember(-128, "min");
    e.addMember(127, "max");
    EXPECT_EQ(e.getValue("min"), -128);
    EXPECT_EQ(e.getName(127), "max");
    // ordered by signed value
    EXPECT_EQ(e.getMembers().begin()->second, "min");
}

TEST(FpTypeTest, AddNumbersByPosition)
{
    FpType fp;
    // An index of 0 asks add to number the member by its place in the list, giving 1, 2 and 3. The
    // 7 given next is kept although that member is the fourth.
    for (int i = 0; i < 3; ++i) fp.add(new DpRef(&fp, DpRef::DT_Nv, 0));
    fp.add(new DpRef(&fp, DpRef::DT_Nv, 7));
    ASSERT_EQ(fp.getNvColl().size(), 4u);
    EXPECT_EQ(fp.getNvColl()[0]->_index, 1u);
    EXPECT_EQ(fp.getNvColl()[1]->_index, 2u);
    EXPECT_EQ(fp.getNvColl()[2]->_index, 3u);
    EXPECT_EQ(fp.getNvColl()[3]->_index, 7u);
    EXPECT_TRUE(fp.getCpColl().empty());
    // a CP member defaults to input, an NV member to output
    fp.add(new DpRef(&fp, DpRef::DT_Cp, 0));
    EXPECT_EQ(fp.getCpColl()[0]->_direction, DpRef::D_Input);
    EXPECT_EQ(fp.getNvColl()[0]->_direction, DpRef::D_Output);

    LogCapture log(Logger::ERROR);
    // A null pointer is reported and dropped, so the list keeps its four entries.
    fp.add(nullptr);
    EXPECT_NE(log.text().find("[FpType::add] null pointer"), std::string::npos);
    EXPECT_EQ(fp.getNvColl().size(), 4u);
}

TEST(FpTypeTest, DpRefByIndexUsesPositionThenLinearSearch)
{
    FpType fp;
    // Indexes 1 and 2 match their one-based places, but 5 sits in the third place, so the
    // positional shortcut misses it.
    for (uint32_t index : {1u, 2u, 5u}) fp.add(new DpRef(&fp, DpRef::DT_Nv, index));
    {
        LogCapture log(Logger::DEBUG);
        EXPECT_EQ(fp.getDpRefByIndex(DpRef::DT_Nv, 2)->_index, 2u);
        EXPECT_EQ(log.text().find("linear search"), std::string::npos);
    }
    struct Case {
        uint32_t index;
        bool found;
    };
    // 5 lies past the three entries and is found by searching; the third place holds 5, so 3 is
    // not found; 0 has no place at all. Each of them has to log the fallback.
    for (const Case& c : {Case{5, true}, Case{3, false}, Case{0, false}}) {
        SCOPED_TRACE(c.index);
        LogCapture log(Logger::DEBUG);
        const DpRef* dpRef = fp.getDpRefByIndex(DpRef::DT_Nv, c.index);
        EXPECT_EQ(dpRef != nullptr, c.found);
        EXPECT_NE(log.text().find("[FpType::getDpRefByIndex] not found - using linear search"), std::string::npos);
    }
}

TEST(FpTypeTest, InvalidDpTypeUsesNvList)
{
    FpType fp;
    fp.add(new DpRef(&fp, DpRef::DT_Nv, 1));
    LogCapture log(Logger::ERROR);
    // 2 is not a valid list selector, yet the lookup still answers from the NV list and reports
    // the bad value once.
    EXPECT_NE(fp.getDpRefByIndex(2, 1), nullptr);
    const std::string text = log.text();
    EXPECT_EQ(LogCapture::count(text, "[FpType::getColl] invalid type (2), using nvColl"), 1u);
}

TEST(FpTypeTest, SearchesByMemberAndTypeId)
{
    FpType fp;
    fp._typeId.setId("_x");
    TypeId cpType(kest::nvdefs::RT_CpType, "", "_maxSendTime");
    DpRef* first = new DpRef(&fp, DpRef::DT_Cp, 0);
    first->_typeId = cpType;
    first->_appliesTo = "nv1";
    first->_member = 4;
    DpRef* second = new DpRef(&fp, DpRef::DT_Cp, 0);
    second->_typeId = cpType;
    second->_appliesTo = "all of _x";
    second->_member = 4;
    fp.add(first);
    fp.add(second);
    // An empty name picks the entry that applies to "all of _x", the profile's own id, even though
    // the "nv1" entry was added before it.
    EXPECT_EQ(fp.getDpRefByTypeId(DpRef::DT_Cp, cpType, ""), second);
    EXPECT_EQ(fp.getDpRefByTypeId(DpRef::DT_Cp, cpType, "nv1"), first);
    // Names are compared whole: "nv" is a mere prefix of "nv1" and finds nothing.
    EXPECT_EQ(fp.getDpRefByTypeId(DpRef::DT_Cp, cpType, "nv"), nullptr);
    EXPECT_EQ(fp.getDpRefByTypeId(DpRef::DT_Nv, cpType, "nv1"), nullptr);
    EXPECT_EQ(fp.getDpRefByTypeId(DpRef::DT_Cp, TypeId(kest::nvdefs::RT_CpType, "", "_other"), "nv1"), nullptr);
    // Both entries carry member 4, and the one added first is returned.
    EXPECT_EQ(fp.getDpRefByMember(DpRef::DT_Cp, 4), first);
    EXPECT_EQ(fp.getDpRefByMember(DpRef::DT_Cp, 5), nullptr);
}

TEST(FpTypeTest, BaseAndCopies)
{
    FpType fp;
    EXPECT_FALSE(fp.hasBase());
    fp.getBase().setType(kest::nvdefs::RT_FpType);
    // A type alone does not make a base; it counts once the id is set too.
    EXPECT_FALSE(fp.hasBase());
    fp.getBase().setId("_base");
    EXPECT_TRUE(fp.hasBase());

    fp.setKey(42);
    fp._flags = 4;
    fp.add(new DpRef(&fp, DpRef::DT_Nv, 0));
    fp.add(new DpRef(&fp, DpRef::DT_Cp, 0));
    FpType copy(fp);
    // Comparing addresses shows that a copied profile refers to the same member objects, so a
    // change made through one is seen in the other.
    EXPECT_EQ(copy.getNvColl()[0].get(), fp.getNvColl()[0].get());
    EXPECT_EQ(copy.getCpColl()[0].get(), fp.getCpColl()[0].get());
    EXPECT_EQ(copy.getKey(), 42);
    EXPECT_EQ(copy._flags, 4u);
    FpType assigned;
    assigned = fp;
    EXPECT_EQ(assigned.getNvColl()[0].get(), fp.getNvColl()[0].get());

    // copy is read after the move on purpose: moving has to empty its lists, not just share their
    // entries.
    FpType moved(std::move(copy));
    EXPECT_TRUE(copy.getNvColl().empty());
    EXPECT_TRUE(copy.getCpColl().empty());
    EXPECT_EQ(moved.getNvColl()[0].get(), fp.getNvColl()[0].get());
    EXPECT_TRUE(moved.hasBase());
    FpType target;
    target = std::move(moved);
    EXPECT_TRUE(moved.getNvColl().empty());
    EXPECT_EQ(target.getKey(), 42);
    // the shared members outlive the profile that created them
    const DpRef* shared = fp.getNvColl()[0].get();
    {
        FpType gone(fp);
        // Overwriting fp drops its hold on the members while gone still has one. After the block,
        // target is among those that keep them alive.
        fp = FpType();
        EXPECT_EQ(gone.getNvColl()[0].get(), shared);
    }
    EXPECT_EQ(target.getNvColl()[0].get(), shared);
}

TEST(VarTypeTest, CloneWithoutFormats)
{
    NvType nv;
    nv._typeId.setId("_temp_p");
    nv._index = 105;
    nv._flags = 1;
    nv._size = 2;
    nv.setRoot(kest::testing::aggregate("s", {kest::testing::scalar("a"), kest::testing::bitfield("b", 0, 8)}));
    nv._formats[""] = "text(\"%d\", a)";
    nv._formats["US"] = "text(\"%d\", b)";
    kest::nvdefs::format::FormatParser parser;
    ASSERT_TRUE(parser.parse(nv._formats[""]));
    // release() gives up the parser's hold, so the format belongs to nv from here on.
    nv.setFormat(parser._result.release());

    std::unique_ptr<VarType> clone(nv.clone(true));
    // The clone comes back as a VarType pointer; the cast proves that the concrete class was kept.
    ASSERT_NE(dynamic_cast<NvType*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->_typeId == nv._typeId);
    EXPECT_EQ(clone->_index, 105);
    EXPECT_EQ(clone->_flags, 1u);
    EXPECT_EQ(clone->_size, 2u);
    ASSERT_NE(clone->getRoot(), nullptr);
    // A different root address with the same kind means the member tree was duplicated, not
    // shared.
    EXPECT_NE(clone->getRoot(), nv.getRoot());
    EXPECT_EQ(clone->getRoot()->getKind(), kest::nvdefs::Member::Aggregate);
    EXPECT_TRUE(clone->_formats.empty());
    EXPECT_EQ(clone->getFormat(), nullptr);

    // a copy that keeps its formats compiles its own format structure
    std::unique_ptr<VarType> full(nv.clone(false));
    EXPECT_EQ(full->_formats.size(), 2u);
    ASSERT_NE(full->getFormat(), nullptr);
    EXPECT_NE(full->getFormat(), nv.getFormat());

    CpType cp;
    cp._defaultValue = "{0, 1}";
    std::unique_ptr<VarType> cpClone(cp.clone(true));
    ASSERT_NE(dynamic_cast<CpType*>(cpClone.get()), nullptr);
    // The default value exists in CpType alone, so leaving out the formats must not lose it.
    EXPECT_EQ(static_cast<CpType*>(cpClone.get())->_defaultValue, "{0, 1}");
    EXPECT_EQ(cpClone->_typeId.getType(), kest::nvdefs::RT_CpType);
}

TEST(VarTypeTest, SetRootAndFormatReplace)
{
    NvType nv;
    kest::nvdefs::Member* first = kest::testing::scalar("a");
    nv.setRoot(first);
    // Setting the current root again must keep it; freeing the old tree first would leave a
    // dangling pointer.
    nv.setRoot(first);
    EXPECT_EQ(nv.getRoot(), first);
    nv.setRoot(kest::testing::scalar("b"));
    EXPECT_EQ(nv.getRoot()->getProgName(), "b");
    nv.setRoot(nullptr);
    EXPECT_EQ(nv.getRoot(), nullptr);
    nv.setFormat(new kest::nvdefs::Format());
    nv.setFormat(new kest::nvdefs::Format());
    EXPECT_NE(nv.getFormat(), nullptr);
    EXPECT_EQ(nv.getFormatKey(), "");
}

} // namespace
