/*
 * Checks how a tree of members is walked: the byte and bit offsets each member gets, nesting
 * depth, unions, arrays, references, bit counts, path look-up and cloning. Trees are built by hand
 * and mostly run through the fixture's walk(), whose recorder turns the callbacks into a list of
 * Visits to compare with an expected list. References are resolved through the fixture's manager,
 * so a type has to be registered with addNvType before a walk can reach it. Tests that steer the
 * walk or look into its state call traverse with their own callbacks and context. Failures are
 * recognised by the result of the walk together with the logged text.
 */
#include "nvdefs/Member.h"

#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/MemRef.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "nvdefs/MemberTrees.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kest::base::Logger;
using kest::nvdefs::MemAggregate;
using kest::nvdefs::Member;
using kest::nvdefs::NcTyped;
using kest::nvdefs::NvType;
using kest::nvdefs::TypeId;
using kest::nvdefs::TypeManager;
using kest::testing::LogCapture;
using kest::testing::Recorder;
using kest::testing::Visit;
using kest::testing::aggregate;
using kest::testing::asArray;
using kest::testing::bitfield;
using kest::testing::enumeration;
using kest::testing::floating;
using kest::testing::reference;
using kest::testing::scalar;

namespace {

// Types are found by the masked prefix text of their ids.
const std::string userPrefix = "9FFFFF0000000000-3";

// GoogleTest builds a new fixture for each test, so registered types, the index counter and the
// last offset never carry over from one test to the next.
class MemberTest : public testing::Test {
protected:
    // A manager whose base directory holds no resource folder: only hand-added types exist.
    TypeManager manager{"LON"};

    void SetUp() override { manager.setBaseDir("/nonexistent-resource-dir"); }

    // Registers an NV type with the given root under the user prefix.
    NvType* addNvType(const std::string& id, Member* root)
    {
        NvType* type = new NvType();
        // The id must be set before addType, because a type without an id is accepted but not
        // registered. The root goes into the type's own _root, so the caller must not delete it,
        // and the returned pointer is only borrowed.
        type->_typeId.setId(id);
        type->_index = nextIndex++;
        type->setRoot(root);
        EXPECT_TRUE(manager.getResourceFileSet(userPrefix)->addType(kest::nvdefs::RT_NvType, type));
        return type;
    }

    // Walks the tree and returns one Visit per callback. As the expected lists show, its fields
    // are name, kind, byte offset, bit offset, array index (-1 outside an element) and depth, and
    // a structure end carries a slash before its name. The expected flag is the result that
    // traverse has to give, so failing walks pass false.
    std::vector<Visit> walk(const Member& root, bool expected = true, Member::Context* given = nullptr)
    {
        Recorder recorder;
        Member::Context own(&manager, kest::base::BigEndian, false);
        // A context handed in is used in place, not copied, so the caller can prepare it and read
        // its offset or array count after the walk.
        Member::Context& context = given ? *given : own;
        EXPECT_EQ(root.traverse(context, recorder.onMember(), recorder.onStructEnd()), expected);
        // The walk starts at offset 0 with a new context, so the offset it ends on is the size of
        // the tree in bytes.
        lastOffset = context._byteOffset;
        return recorder.visits;
    }

    int nextIndex = 1;
    uint32_t lastOffset = 0;
};

TEST_F(MemberTest, BitFieldsShareTheirByte)
{
    // Field a takes bits 0 to 2 and b bits 3 to 7. Together they fill byte 0 exactly, so c starts
    // at byte 1 and the walk ends at 2.
    std::unique_ptr<Member> root(aggregate("s", {bitfield("a", 0, 3), bitfield("b", 3, 5), scalar("c")}));
    const std::vector<Visit> expected = {
        {"s", Member::Aggregate, 0, 0, -1, 0}, {"a", Member::Bitfield, 0, 0, -1, 1},
        {"b", Member::Bitfield, 0, 3, -1, 1},  {"c", Member::Scalar, 1, 0, -1, 1},
        {"/s", Member::Aggregate, 2, 0, -1, 0},
    };
    EXPECT_EQ(walk(*root), expected);
    EXPECT_EQ(lastOffset, 2u);
}

TEST_F(MemberTest, PartlyUsedByteIsCompletedByAlignedMember)
{
    struct Case {
        const char* name;
        uint8_t offset;
        uint8_t width;
    };
    // offset 2 leaves bit offset 2; offset 0 with a short width used to leave the byte
    // looking unused, which put the next member into the same byte
    for (const Case& c : {Case{"offset 2", 2, 3}, Case{"offset 0", 0, 4}}) {
        SCOPED_TRACE(c.name);
        // Both fields leave the end of byte 0 unused: offset 2 with width 3 stops before bit 5,
        // offset 0 with width 4 before bit 4. The two-byte n must still start at byte 1, which
        // puts the end at 1 + 2 = 3.
        std::unique_ptr<Member> root(
            aggregate("s", {bitfield("f", c.offset, c.width), scalar("n", NcTyped::NC_UnsignedLong)}));
        std::vector<Visit> visits = walk(*root);
        ASSERT_EQ(visits.size(), 4u);
        EXPECT_EQ(visits[1].bitOffset, c.offset);
        EXPECT_EQ(visits[2].name, "n");
        EXPECT_EQ(visits[2].byteOffset, 1u);
        EXPECT_EQ(lastOffset, 3u);
    }
}

TEST_F(MemberTest, UnionMembersStartAtTheUnionsFirstByte)
{
    // The union is as large as its largest member, the four-byte q. So after lies at byte 4, and
    // the structure has 4 + 1 = 5 bytes, or 40 bits.
    std::unique_ptr<Member> root(aggregate(
        "s",
        {aggregate("u", {scalar("w", NcTyped::NC_UnsignedLong), scalar("q", NcTyped::NC_UnsignedQuad)}, true),
         scalar("after")}));
    std::vector<Visit> visits = walk(*root);
    // The end of the union is reported at offset 0, before its size is added, while the end of the
    // plain structure is reported at 5, behind its last member. A callback that needs a union's
    // size cannot take it from the offset.
    const std::vector<Visit> expected = {
        {"s", Member::Aggregate, 0, 0, -1, 0}, {"u", Member::Aggregate, 0, 0, -1, 1},
        {"w", Member::Scalar, 0, 0, -1, 2},    {"q", Member::Scalar, 0, 0, -1, 2},
        {"/u", Member::Aggregate, 0, 0, -1, 1}, {"after", Member::Scalar, 4, 0, -1, 1},
        {"/s", Member::Aggregate, 5, 0, -1, 0},
    };
    EXPECT_EQ(visits, expected);
    EXPECT_EQ(root->getBitCount(manager), 40u);
}

TEST_F(MemberTest, UnionOfBitFieldsOccupiesItsByte)
{
    // Both fields start at bit 0 of the same byte and neither fills it, yet the union takes the
    // whole byte, so after starts at byte 1. It is visit 5, behind s, u, a, b and the end of u.
    std::unique_ptr<Member> root(
        aggregate("s", {aggregate("u", {bitfield("a", 0, 4), bitfield("b", 0, 2)}, true), scalar("after")}));
    std::vector<Visit> visits = walk(*root);
    ASSERT_EQ(visits.size(), 7u);
    EXPECT_EQ(visits[5].name, "after");
    EXPECT_EQ(visits[5].byteOffset, 1u);
}

TEST_F(MemberTest, UnionFrameIsOpenAtStructEnd)
{
    std::unique_ptr<Member> root(
        aggregate("u", {scalar("a", NcTyped::NC_UnsignedLong), scalar("b", NcTyped::NC_UnsignedQuad)}, true));
    size_t framesAtEnd = 0;
    uint32_t sizeAtEnd = 0;
    Member::Context context(&manager, kest::base::BigEndian, false);
    auto onMember = [](Member::Context&, const Member&) { return true; };
    // The union's frame is still on the stack when this callback runs, and its size is then final:
    // 4 bytes for the larger member b, not the sum of 6. The frame is removed and the offset moved
    // on by that size only after the callback, as the checks below the walk show.
    auto onEnd = [&](Member::Context& c, const Member&) {
        framesAtEnd = c._unionFrames.size();
        sizeAtEnd = framesAtEnd ? c._unionFrames.back().size : 0;
        return true;
    };
    EXPECT_TRUE(root->traverse(context, onMember, onEnd));
    EXPECT_EQ(framesAtEnd, 1u);
    EXPECT_EQ(sizeAtEnd, 4u);
    EXPECT_TRUE(context._unionFrames.empty());
    EXPECT_EQ(context._byteOffset, 4u);
}

TEST_F(MemberTest, StopArraySkipsTheRestAtTheVisitedSize)
{
    std::unique_ptr<Member> root(aggregate("s", {scalar("arr", NcTyped::NC_UnsignedLong, 3), scalar("after")}));
    std::vector<std::string> seen;
    Member::Context context(&manager, kest::base::BigEndian, false);
    uint32_t afterOffset = 0;
    // The array is first visited as a whole with index -1, so the condition on index 0 waits for
    // the first real element before it stops the array.
    auto onMember = [&](Member::Context& c, const Member& m) {
        seen.push_back(m.getProgName() + "[" + std::to_string(c._arrayIndex) + "]");
        if (m.getProgName() == "arr" && c._arrayIndex == 0) c._stopArray = true;
        if (m.getProgName() == "after") afterOffset = c._byteOffset;
        return true;
    };
    auto onEnd = [](Member::Context&, const Member&) { return true; };
    EXPECT_TRUE(root->traverse(context, onMember, onEnd));
    EXPECT_EQ(seen, (std::vector<std::string>{"s[-1]", "arr[-1]", "arr[0]", "after[-1]"}));
    // Elements 1 and 2 are not visited, but their bytes still count. The two bytes of element 0
    // are taken for each of the three, so after lies at 3 * 2 = 6.
    EXPECT_EQ(afterOffset, 6u);
    // The walk clears the flag itself. If it stayed set, it could cut short the next array as
    // well.
    EXPECT_FALSE(context._stopArray);
}

TEST_F(MemberTest, ArrayElementsAreVisitedOneDeeper)
{
    std::unique_ptr<Member> root(scalar("arr", NcTyped::NC_UnsignedLong, 2));
    // The first entry stands for the array as a whole, with index -1. The elements follow one
    // level deeper, each two bytes further on, so the walk ends at 2 * 2 = 4.
    const std::vector<Visit> expected = {
        {"arr", Member::Scalar, 0, 0, -1, 0},
        {"arr", Member::Scalar, 0, 0, 0, 1},
        {"arr", Member::Scalar, 2, 0, 1, 1},
    };
    EXPECT_EQ(walk(*root), expected);
    EXPECT_EQ(lastOffset, 4u);
}

TEST_F(MemberTest, DynamicArrayCountComesFromContextCappedAtItsSize)
{
    // The last two arguments are the size, 10, and the minimum, 2. A minimum of zero or more that
    // is below the size makes the array dynamic.
    std::unique_ptr<Member> array(scalar("data", NcTyped::NC_UnsignedChar, 10, 2));
    ASSERT_TRUE(array->isDynamicArray());
    // The announced value is put into the context in place of a count read from the data, with -1
    // for no count. The elements field is the number that must be walked, and a null warning means
    // that nothing may be logged.
    struct Case {
        bool dynamic;
        int32_t announced;
        uint32_t elements;
        const char* warning;
    };
    // With dynamic arrays off, the announced 4 is ignored and the full 10 elements are walked.
    // With them on, a count below the minimum is followed but warned about, a count above the size
    // is cut to 10, and a missing count falls back to 10.
    const std::vector<Case> cases = {
        {false, 4, 10, nullptr},
        {true, 4, 4, nullptr},
        {true, 1, 1, "Member::getEffectiveArraySize failed because 1 is below array-min-size of 2"},
        // a count from the bus or the host never reaches past the type's size
        {true, 2000000000, 10, "Member::getEffectiveArraySize count 2000000000 is above array-size 10"},
        {true, -1, 10, "Member::getEffectiveArraySize failed, no arraySize in context"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        manager.setUseDynamicArrays(c.dynamic);
        Member::Context context(&manager, kest::base::BigEndian, false);
        context._arraySize = c.announced;
        LogCapture log(Logger::WARN);
        std::vector<Visit> visits = walk(*array, true, &context);
        const std::string text = log.text();
        // There is one visit more than there are elements, because the array itself is visited
        // first. Each element is one byte wide, so the final offset equals the number of elements.
        EXPECT_EQ(visits.size(), c.elements + 1);
        EXPECT_EQ(context._byteOffset, c.elements);
        // The walk uses up the count, even with dynamic arrays off, so that an array further on
        // does not take over a count that was not meant for it.
        EXPECT_EQ(context._arraySize, -1);
        if (c.warning) EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        else EXPECT_EQ(text, "");
    }
    // -1 as minimum, or a minimum equal to the size, is a fixed array
    for (int32_t minimum : {-1, 10}) {
        std::unique_ptr<Member> fixed(asArray(scalar("x"), 10, minimum));
        EXPECT_FALSE(fixed->isDynamicArray());
    }
    std::unique_ptr<Member> single(scalar("x"));
    EXPECT_FALSE(single->isDynamicArray());
}

TEST_F(MemberTest, ReferenceWalksTheReferencedTree)
{
    addNvType("_pair", aggregate("pair", {scalar("x"), scalar("y", NcTyped::NC_UnsignedLong)}));
    std::unique_ptr<Member> root(
        aggregate("s", {scalar("a"), reference("r", kest::nvdefs::RT_NvType, userPrefix, "_pair")}));
    // The reference is visited first, and then the root of its type at the same offset and depth.
    // A reference thus adds neither bytes nor a level of its own: pair starts at byte 1, just as r
    // does.
    const std::vector<Visit> expected = {
        {"s", Member::Aggregate, 0, 0, -1, 0}, {"a", Member::Scalar, 0, 0, -1, 1},
        {"r", Member::Ref, 1, 0, -1, 1},       {"pair", Member::Aggregate, 1, 0, -1, 1},
        {"x", Member::Scalar, 1, 0, -1, 2},    {"y", Member::Scalar, 2, 0, -1, 2},
        {"/pair", Member::Aggregate, 4, 0, -1, 1}, {"/s", Member::Aggregate, 4, 0, -1, 0},
    };
    EXPECT_EQ(walk(*root), expected);
    // One byte for a and three for the referenced pair make 4 bytes, or 32 bits.
    EXPECT_EQ(root->getBitCount(manager), 32u);
    // The path uses the name of the reference, r, and goes straight on to the children of the
    // referenced root. The root's own name, pair, does not appear in it.
    EXPECT_EQ(root->findMemberAtPath(manager, "r.y")->getProgName(), "y");
}

TEST_F(MemberTest, ReferenceSetsRefTypeOnlyWhileVisited)
{
    NvType* pair = addNvType("_pair", aggregate("pair", {scalar("x")}));
    std::unique_ptr<Member> root(aggregate("s", {reference("r", kest::nvdefs::RT_NvType, userPrefix, "_pair")}));
    std::vector<const kest::nvdefs::VarType*> refTypes;
    Member::Context context(&manager, kest::base::BigEndian, false);
    auto onMember = [&](Member::Context& c, const Member&) {
        refTypes.push_back(c._refType);
        return true;
    };
    auto onEnd = [](Member::Context&, const Member&) { return true; };
    EXPECT_TRUE(root->traverse(context, onMember, onEnd));
    // The visits are s, r, pair and x. The type is set for r alone and is null again by the time
    // the root of the referenced type is visited, so a callback that needs it has to read it at
    // the reference.
    EXPECT_EQ(refTypes, (std::vector<const kest::nvdefs::VarType*>{nullptr, pair, nullptr, nullptr}));
}

TEST_F(MemberTest, UnresolvedReferenceFails)
{
    std::unique_ptr<Member> root(aggregate("s", {reference("r", kest::nvdefs::RT_NvType, userPrefix, "_none")}));
    LogCapture log(Logger::WARN);
    walk(*root, false);
    // The message spells the id with UNVT in front, although the reference holds only _none.
    EXPECT_NE(log.text().find("[nvdefs] could not resolve ref 9FFFFF0000000000-3/UNVT_none"), std::string::npos);
}

TEST_F(MemberTest, CyclicStructureFailsInsteadOfRecursing)
{
    // a structure that holds a reference to its own type
    NvType* self = addNvType("_self", aggregate("self", {scalar("a"), reference("again", kest::nvdefs::RT_NvType,
                                                                               userPrefix, "_self")}));
    // two types whose structures hold each other
    addNvType("_ping", aggregate("ping", {reference("pong", kest::nvdefs::RT_NvType, userPrefix, "_pong")}));
    // The type _ping was registered while _pong did not exist yet. That works because a reference
    // is looked up during the walk and not when it is built.
    addNvType("_pong", aggregate("pong", {reference("ping", kest::nvdefs::RT_NvType, userPrefix, "_ping")}));
    // a chain of root references that closes on itself
    addNvType("_loopA", reference("", kest::nvdefs::RT_NvType, userPrefix, "_loopB"));
    addNvType("_loopB", reference("", kest::nvdefs::RT_NvType, userPrefix, "_loopA"));

    // The fromType flag marks a tree that belongs to a registered type. It decides both what the
    // context must be told before the walk and whether the loop has to delete the tree.
    struct Case {
        const char* name;
        Member* root;
        bool fromType;
    };
    const std::vector<Case> cases = {
        {"own type, walked from the type", self->_root.get(), true},
        {"own type, reached through a reference",
         reference("r", kest::nvdefs::RT_NvType, userPrefix, "_self"), false},
        {"two types", reference("r", kest::nvdefs::RT_NvType, userPrefix, "_ping"), false},
        {"root chain", reference("r", kest::nvdefs::RT_NvType, userPrefix, "_loopA"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member::Context context(&manager, kest::base::BigEndian, false);
        // This walk enters _self at its root and not through a reference, so the context has to
        // name the type it is already in.
        if (c.fromType) context._varType = self;
        LogCapture log(Logger::WARN);
        walk(*c.root, false, &context);
        EXPECT_NE(log.text().find("[nvdefs] cyclic reference"), std::string::npos);
        // counting bits must end as well
        kest::testing::QuietLog quiet;
        // The count itself is not compared. It is enough that the call returns, since endless
        // recursion would use up the stack.
        c.root->getBitCount(manager);
        // The other roots were made for this list and have no owner, while the root of _self is
        // owned by its type and must not be deleted here.
        if (!c.fromType) delete c.root;
    }
}

TEST_F(MemberTest, SameTypeTwiceSideBySideIsNoCycle)
{
    addNvType("_pair", aggregate("pair", {scalar("x")}));
    // The first use of _pair is finished before the second begins. Only a type met again while it
    // is still being walked is a cycle, so a mere list of types seen so far would reject this
    // tree.
    std::unique_ptr<Member> root(aggregate("s", {reference("a", kest::nvdefs::RT_NvType, userPrefix, "_pair"),
                                                 reference("b", kest::nvdefs::RT_NvType, userPrefix, "_pair")}));
    walk(*root);
    EXPECT_EQ(lastOffset, 2u);
    std::unique_ptr<Member> array(asArray(reference("r", kest::nvdefs::RT_NvType, userPrefix, "_pair"), 3, 3));
    std::vector<Visit> visits = walk(*array);
    EXPECT_EQ(lastOffset, 3u);
    // the root of a type referenced by an array element is one level deeper
    ASSERT_GE(visits.size(), 3u);
    // Visit 0 is the array and visit 1 its first element, both named r, so visit 2 is the root of
    // _pair. With a reference outside an array, the two would have the same depth.
    EXPECT_EQ(visits[1].name, "r");
    EXPECT_EQ(visits[2].name, "pair");
    EXPECT_EQ(visits[2].depth, visits[1].depth + 1);
}

TEST_F(MemberTest, InvalidBitFieldFailsTheWalk)
{
    // Offset 6 plus width 4 gives 10, more than the 8 bits of a byte. A field may not run on into
    // the next byte, so the walk fails with a warning.
    std::unique_ptr<Member> root(aggregate("s", {bitfield("wide", 6, 4)}));
    LogCapture log(Logger::WARN);
    walk(*root, false);
    EXPECT_NE(log.text().find("does not fit its byte: offset 6 width 4"), std::string::npos);
}

TEST_F(MemberTest, VisitorResultsAndFlags)
{
    std::unique_ptr<Member> root(aggregate("s", {scalar("a"), aggregate("inner", {scalar("x"), scalar("y")}),
                                                 scalar("b", NcTyped::NC_UnsignedLong)}));
    // false from onMember ends the walk at once
    {
        size_t calls = 0;
        Member::Context context(&manager, kest::base::BigEndian, false);
        auto onMember = [&](Member::Context&, const Member& m) {
            ++calls;
            return m.getProgName() != "a";
        };
        auto onEnd = [](Member::Context&, const Member&) { return false; };
        EXPECT_FALSE(root->traverse(context, onMember, onEnd));
        // The two calls are s and a. The end callback would return false too, but the count shows
        // that the walk stopped at a, before inner.
        EXPECT_EQ(calls, 2u);
    }
    // skipMember leaves out the content and the bytes of the member; onStructEnd's result is ignored
    {
        std::vector<std::string> seen;
        Member::Context context(&manager, kest::base::BigEndian, false);
        auto onMember = [&](Member::Context& c, const Member& m) {
            seen.push_back(m.getProgName() + "@" + std::to_string(c._byteOffset));
            // Skipped members add no bytes, so inner and b are also met at offset 0, and x and y
            // are not seen at all. Only the two bytes of b count, which gives a final offset of 2.
            if (m.getProgName() == "inner" || m.getProgName() == "a") c._skipMember = true;
            return true;
        };
        auto onEnd = [](Member::Context&, const Member&) { return false; };
        EXPECT_TRUE(root->traverse(context, onMember, onEnd));
        EXPECT_EQ(seen, (std::vector<std::string>{"s@0", "a@0", "inner@0", "b@0"}));
        EXPECT_EQ(context._byteOffset, 2u);
    }
}

TEST_F(MemberTest, MissingChildEndsTheAggregateWithWarning)
{
    std::unique_ptr<MemAggregate> root(aggregate("s", {scalar("a")}));
    root->add(nullptr);
    // This child stands behind the gap and must not be visited. The walk gives up the remaining
    // children but still reports the end of the structure and returns true, which leaves the three
    // visits s, a and /s.
    root->add(scalar("never"));
    LogCapture log(Logger::WARN);
    std::vector<Visit> visits = walk(*root);
    EXPECT_NE(log.text().find("[nvdefs] member 1 missing in aggregate p-name s"), std::string::npos);
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[2].name, "/s");
    // a clone keeps the gap
    std::unique_ptr<MemAggregate> copy(root->clone());
    ASSERT_EQ(copy->getMembers().size(), 3u);
    EXPECT_EQ(copy->getMembers()[1], nullptr);
}

TEST_F(MemberTest, BitCounts)
{
    std::unique_ptr<Member> root(aggregate("s", {bitfield("a", 0, 3), bitfield("b", 3, 5), scalar("c"),
                                                 scalar("d", NcTyped::NC_UnsignedLong, 3),
                                                 floating("f", NcTyped::NC_DoubleFloat),
                                                 enumeration("e", "", "unknown_t")}));
    // The array d counts 3 * 16 = 48 bits. The enumeration counts 8 bits although no type
    // unknown_t is registered, so the sum is 136.
    EXPECT_EQ(root->getBitCount(manager), 3u + 5u + 8u + 48u + 64u + 8u);
    std::unique_ptr<Member> dynamic(scalar("d", NcTyped::NC_UnsignedLong, 10, 0));
    LogCapture log(Logger::INFO);
    // No context with a count exists here, so the maximum of 10 elements is used: 10 * 16 = 160.
    // The count for a single element leaves the array size out.
    EXPECT_EQ(dynamic->getBitCount(manager), 160u);
    EXPECT_EQ(dynamic->getElementBitCount(manager), 16u);
    EXPECT_NE(log.text().find("[Member::getBitCount] [Scalar] cannot correctly determine static bit count of "
                              "dynamic array, using max size"),
              std::string::npos);
    std::unique_ptr<Member> unresolved(reference("r", kest::nvdefs::RT_NvType, userPrefix, "_none"));
    kest::testing::QuietLog quiet;
    // A reference that cannot be resolved counts as 0 bits instead of failing, so a 0 can also
    // mean that a type is missing.
    EXPECT_EQ(unresolved->getBitCount(manager), 0u);
}

TEST_F(MemberTest, FindMemberAtPath)
{
    std::unique_ptr<Member> root(
        aggregate("s", {asArray(aggregate("a", {scalar("b"), scalar("c")}), 4, 4), scalar("z")}));
    struct Case {
        std::string path;
        const char* found;
    };
    // An index in the path is accepted but does not change the result, since the elements of an
    // array share one description: a[2].b and a.c both lead into the same structure. The empty
    // path gives the root itself, and a null entry means not found.
    const std::vector<Case> cases = {
        {"a[2].b", "b"}, {"a.c", "c"}, {"a", "a"}, {"z", "z"}, {"", "s"}, {"q", nullptr}, {"a.q", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Member* member = root->findMemberAtPath(manager, c.path);
        if (c.found) {
            ASSERT_NE(member, nullptr);
            EXPECT_EQ(member->getProgName(), c.found);
        } else {
            EXPECT_EQ(member, nullptr);
        }
    }
    LogCapture log(Logger::WARN);
    // The scalar z has no children, so the path cannot go on below it. The warning names the
    // member where the search stopped and the part of the path that was left.
    EXPECT_EQ(root->findMemberAtPath(manager, "z.deeper"), nullptr);
    EXPECT_NE(log.text().find("[findMemberAtPath] failed: progName='z' path='deeper'"), std::string::npos);
}

TEST_F(MemberTest, LookupAndSiblings)
{
    std::unique_ptr<MemAggregate> root(aggregate("s", {scalar("a"), scalar(""), scalar("b"), scalar("a")}));
    {
        LogCapture log(Logger::DEBUG);
        root->buildLookup();
        EXPECT_NE(log.text().find("[MemAggregate::buildLookup] empty prog-name"), std::string::npos);
    }
    // the later child of a name wins
    EXPECT_EQ(root->findMember("a"), root->getMembers()[3].get());
    // The search starts from the child that the name stands for. For b that is child 2, so child 3
    // follows. The name a stands for child 3, not child 0, and nothing comes after it.
    EXPECT_EQ(root->getNextSibling("b"), root->getMembers()[3].get());
    EXPECT_EQ(root->getNextSibling("a"), nullptr);
    LogCapture log(Logger::WARN);
    // An unknown name gives null just as the last child does, so the result alone does not tell
    // the two apart.
    EXPECT_EQ(root->getNextSibling("nope"), nullptr);
    EXPECT_NE(log.text().find("MemAggregate::getNextSibling: could not find progName 'nope' in aggregate struct"),
              std::string::npos);
}

TEST_F(MemberTest, CloneIsDeep)
{
    // The aggregate takes the member over, so this pointer is only borrowed. It stays valid while
    // root lives and serves below to show that the copy is another object.
    kest::nvdefs::MemScalar* s = scalar("v", NcTyped::NC_SignedLong, 3);
    // The three values differ from each other, so a clone that mixed up the fields would be
    // noticed.
    s->_a = 2;
    s->_b = -1;
    s->_c = 5;
    s->_min.set(-100);
    s->_invalid.set(32767);
    s->_unit = "degC";
    // This call gives a reference to write through, while findDisplayScaling returns a pointer
    // that is null where no scaling was set.
    s->getDisplayScaling() = {1.8, 32.0};
    std::unique_ptr<MemAggregate> root(aggregate("s", {s, bitfield("f", 1, 2, true),
                                                       reference("r", kest::nvdefs::RT_CpType, userPrefix, "_x"),
                                                       enumeration("e", userPrefix, "mode_t")}));
    root->_discriminatorPath = "sel";
    std::unique_ptr<MemAggregate> copy(root->clone());
    ASSERT_EQ(copy->getMembers().size(), 4u);
    EXPECT_EQ(copy->_discriminatorPath, "sel");
    const auto* cs = dynamic_cast<const kest::nvdefs::MemScalar*>(copy->findMember("v"));
    ASSERT_NE(cs, nullptr);
    EXPECT_NE(cs, s);
    EXPECT_EQ(cs->_ncType, NcTyped::NC_SignedLong);
    EXPECT_EQ(cs->_arraySize, 3u);
    EXPECT_EQ(cs->_a, 2);
    EXPECT_EQ(cs->_b, -1);
    EXPECT_EQ(cs->_c, 5);
    EXPECT_TRUE(cs->_min.isSet);
    EXPECT_EQ(cs->_min.value, -100);
    // The maximum was never set, and the copy has to keep that state and not only the value, or an
    // absent limit would turn into a real one.
    EXPECT_FALSE(cs->_max.isSet);
    EXPECT_EQ(cs->_invalid.value, 32767);
    EXPECT_EQ(cs->_unit, "degC");
    ASSERT_NE(cs->findDisplayScaling(), nullptr);
    // The scaling lies behind a pointer, so equal values are not enough. A shared object would let
    // a change to the copy reach the original.
    EXPECT_NE(cs->findDisplayScaling(), s->findDisplayScaling());
    EXPECT_EQ(cs->findDisplayScaling()->first, 1.8);
    const auto* cf = dynamic_cast<const kest::nvdefs::MemBitfield*>(copy->findMember("f"));
    ASSERT_NE(cf, nullptr);
    EXPECT_TRUE(cf->_signed);
    EXPECT_EQ(cf->_offset, 1);
    EXPECT_EQ(cf->_width, 2);
    const auto* cr = dynamic_cast<const kest::nvdefs::MemRef*>(copy->findMember("r"));
    ASSERT_NE(cr, nullptr);
    EXPECT_TRUE(cr->_refTypeId == TypeId(kest::nvdefs::RT_CpType, userPrefix, "_x"));
    const auto* ce = dynamic_cast<const kest::nvdefs::MemEnum*>(copy->findMember("e"));
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->_refTypeId.getId(), "mode_t");
    EXPECT_EQ(ce->_refTypeId.getType(), kest::nvdefs::RT_Enum);
}

TEST_F(MemberTest, NamesAndCharSet)
{
    // The position in the list is the number of the kind. Number 7 lies behind the last kind and
    // gets the fallback text.
    const char* names[] = {"Invalid", "Ref", "Float", "Scalar", "Bitfield", "Enum", "Aggregate", "(unknown)"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(Member::kindName(i), names[i]);
    // The check compares the whole name, so char_set2 does not count although it begins the same
    // way.
    std::unique_ptr<Member> m(scalar("char_set"));
    EXPECT_TRUE(m->isCharSet());
    m->setProgName("char_set2");
    EXPECT_FALSE(m->isCharSet());
    // an enumeration member ignores another referenced kind
    kest::nvdefs::MemEnum e;
    e.setRefResourceType(kest::nvdefs::RT_NvType);
    EXPECT_EQ(e._refTypeId.getType(), kest::nvdefs::RT_Enum);
    kest::nvdefs::MemRef r;
    r.setRefResourceType(kest::nvdefs::RT_CpType);
    EXPECT_EQ(r._refTypeId.getType(), kest::nvdefs::RT_CpType);
}

} // namespace
