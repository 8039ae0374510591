// Members kept in a group behave as the same members held in place: the same
// JSON, the same values read back, the same equality, after any sequence of
// reads, copies and clears. The group is made only when one of its members
// takes a value that differs from what the group reads as without it.
#include "kest/base/JsonMember.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/TJsonMap.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using kest::base::Group;
using kest::base::JsonParsingStack;
using kest::base::JsonSchema;
using kest::base::Opt;
using kest::base::Owned;
using kest::base::TJsonMap;
using kest::json::Value;
using namespace kest::base::member;

namespace {

const std::string kName{"name"}, kNote{"note"}, kRate{"rate"}, kLevel{"level"}, kFlag{"flag"}, kTags{"tags"},
    kStamp{"stamp"};

// The members held in place. The rate's and the level's defaults (-1, 5) are not
// what a read without them leaves (0); the level compares and copies as stored.
class Plain : public JsonSchema {
public:
    Plain() = default;
    KEST_JSON_SCHEMA_COPY(Plain)
    KEST_SCHEMA_MEMBERS(JsonSchema)
    Plain& assign(const JsonSchema& other) override;
    bool equals(const JsonSchema& other) const override;
    void toJson(Value& target) const override;
    bool fromJson(const Value& source, JsonParsingStack& stack) override;

    float getRate() const { return _rate.get(); }
    bool hasRate() const { return _rate.has(); }
    void setRate(float rate) { _rate.set(rate); }
    void clearRate() { _rate.clear(); }
    void clearNote() { _note.clear(); }
    int32_t getLevel() const { return _level.get(); }
    bool someMade() const { return false; }
    bool timingMade() const { return false; }

private:
    std::string _name;
    Owned<std::string> _note;
    Opt<float> _rate{-1.0f};
    Opt<int32_t> _level{5};
    Opt<bool> _flag;
    TJsonMap<bool> _tags;
    std::string _stamp;
};

template <class V> void Plain::members(V& v)
{
    v(kName, &Plain::_name, Lenient);
    v(kNote, &Plain::_note, Lenient);
    v(kRate, &Plain::_rate, Lenient | PresentOnly);
    v(kLevel, &Plain::_level, Lenient);
    v(kFlag, &Plain::_flag, Lenient | PresentOnly);
    v(kTags, &Plain::_tags, ConvertingKeep);
    v(kStamp, &Plain::_stamp, Lenient);
}
KEST_SCHEMA_MEMBER_OPS(Plain)

// The same members in two groups that take turns in the table: one whose
// defaults are what a read leaves, one with cleared defaults of its own.
class Grouped : public JsonSchema {
public:
    Grouped() = default;
    KEST_JSON_SCHEMA_COPY(Grouped)
    KEST_SCHEMA_MEMBERS(JsonSchema)
    Grouped& assign(const JsonSchema& other) override;
    bool equals(const JsonSchema& other) const override;
    void toJson(Value& target) const override;
    bool fromJson(const Value& source, JsonParsingStack& stack) override;

    float getRate() const { return _timing.get().rate.get(); }
    bool hasRate() const { return _timing.get().rate.has(); }
    void setRate(float rate) { _timing.changeable().rate.set(rate); }
    void clearRate() { _timing.clear(&Timing::rate); }
    void clearNote() { _some.clear(&Some::note); }
    int32_t getLevel() const { return _timing.get().level.get(); }
    bool someMade() const { return _some.made(); }
    bool timingMade() const { return _timing.made(); }

private:
    struct Some {
        Owned<std::string> note;
        Opt<bool> flag;
        TJsonMap<bool> tags;
        std::string stamp;
    };
    struct Timing {
        Opt<float> rate{-1.0f};
        Opt<int32_t> level{5};
        static Timing cleared() { return Timing{{}, {}}; }
    };

    std::string _name;
    Group<Some> _some;
    Group<Timing> _timing;
};

template <class V> void Grouped::members(V& v)
{
    v(kName, &Grouped::_name, Lenient);
    v(kNote, grouped(&Grouped::_some, &Some::note), Lenient);
    v(kRate, grouped(&Grouped::_timing, &Timing::rate), Lenient | PresentOnly);
    v(kLevel, grouped(&Grouped::_timing, &Timing::level), Lenient);
    v(kFlag, grouped(&Grouped::_some, &Some::flag), Lenient | PresentOnly);
    v(kTags, grouped(&Grouped::_some, &Some::tags), ConvertingKeep);
    v(kStamp, grouped(&Grouped::_some, &Some::stamp), Lenient);
}
KEST_SCHEMA_MEMBER_OPS(Grouped)

template <class T> T readFrom(const std::string& text)
{
    Value v;
    kest::json::Parser parser(&v);
    parser.parse(text);
    T object;
    JsonParsingStack stack;
    object.fromJson(v, stack);
    return object;
}

// Steps: "read:<json>", "assign:<json>" (from an object read from it), "assign:fresh",
// "clone", "setRate:<n>", "clearRate", "clearNote".
template <class T> std::unique_ptr<T> run(const std::vector<std::string>& steps)
{
    std::unique_ptr<T> object(new T());
    for (const std::string& step : steps) {
        const std::string arg = step.substr(step.find(':') + 1);
        if (step.rfind("read:", 0) == 0) {
            Value v;
            kest::json::Parser parser(&v);
            parser.parse(arg);
            JsonParsingStack stack;
            object->fromJson(v, stack);
        } else if (step == "assign:fresh") {
            object->assign(T());
        } else if (step.rfind("assign:", 0) == 0) {
            object->assign(readFrom<T>(arg));
        } else if (step == "clone") {
            object.reset(object->clone());
        } else if (step.rfind("setRate:", 0) == 0) {
            object->setRate(std::stof(arg));
        } else if (step == "clearRate") {
            object->clearRate();
        } else if (step == "clearNote") {
            object->clearNote();
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }
    return object;
}

struct GroupCase {
    const char* name;
    std::vector<std::string> steps;
    bool someMade;
    bool timingMade;
};

std::vector<GroupCase> groupCases()
{
    return {
        {"Fresh", {}, false, false},
        {"ReadNothing", {"read:{}"}, false, false},
        {"ReadOnlyMembersInPlace", {R"(read:{"name":"a","stamp":""})"}, false, false},
        {"ReadOneOfTheGroup", {R"(read:{"note":"n"})"}, true, false},
        {"ReadTheRate", {R"(read:{"rate":2})"}, false, true},
        {"ReadTheRateThenNothing", {R"(read:{"rate":2})", "read:{}"}, false, true},
        {"TagsStayOnNull", {R"(read:{"tags":{"x":true}})", R"(read:{"tags":null,"stamp":"t"})"}, true, false},
        {"OtherKindsReadAsAbsent", {R"(read:{"rate":"x","flag":3,"note":7})"}, false, false},
        {"AllOfThem", {R"(read:{"name":"a","note":"n","rate":0.5,"flag":false,"tags":{"y":true},"stamp":"s"})"},
         true, true},
        // The rate copies as cleared, the level as stored (5): only a group made holds both.
        {"FreshAssignedFresh", {"assign:fresh"}, false, true},
        {"ReadAssignedFresh", {"read:{}", "assign:fresh"}, false, true},
        {"FreshAssignedRead", {"assign:{}"}, false, false},
        {"AssignedValues", {R"(assign:{"note":"n","rate":1})"}, true, true},
        {"MadeThenAssignedFresh", {R"(read:{"flag":true,"rate":3})", "assign:fresh"}, true, true},
        // Cleared alone, the rate needs the group: the level keeps its default.
        {"ClearTheRateOfAFreshOne", {"clearRate"}, false, true},
        {"ClearTheRateAfterARead", {"read:{}", "clearRate"}, false, false},
        {"SetThenClear", {"setRate:3", "clearRate"}, false, true},
        {"ClearAnAbsentNote", {"clearNote"}, false, false},
        {"Cloned", {R"(read:{"note":"n"})", "clone"}, true, false},
        {"ClonedCleared", {"read:{}", "clone"}, false, false},
    };
}

class GroupedMembers : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupedMembers, BehaveAsMembersInPlace)
{
    const GroupCase& c = GetParam();
    std::unique_ptr<Plain> plain = run<Plain>(c.steps);
    std::unique_ptr<Grouped> grouped = run<Grouped>(c.steps);
    EXPECT_EQ(grouped->stringify(), plain->stringify());
    EXPECT_EQ(grouped->getRate(), plain->getRate());
    EXPECT_EQ(grouped->hasRate(), plain->hasRate());
    EXPECT_EQ(grouped->getLevel(), plain->getLevel());

    // Equal to the same others, either way round.
    const std::vector<std::vector<std::string>> others = {
        {}, {"read:{}"}, {R"(read:{"note":"n"})"}, {R"(read:{"rate":2})"}, {"setRate:-1"}};
    for (const auto& steps : others) {
        std::unique_ptr<Plain> p = run<Plain>(steps);
        std::unique_ptr<Grouped> g = run<Grouped>(steps);
        EXPECT_EQ(grouped->equals(*g), plain->equals(*p)) << ::testing::PrintToString(steps);
        EXPECT_EQ(g->equals(*grouped), p->equals(*plain)) << ::testing::PrintToString(steps);
    }
    EXPECT_TRUE(grouped->equals(*std::unique_ptr<Grouped>(grouped->clone())));

    EXPECT_EQ(grouped->someMade(), c.someMade);
    EXPECT_EQ(grouped->timingMade(), c.timingMade);
}

INSTANTIATE_TEST_SUITE_P(Group, GroupedMembers, ::testing::ValuesIn(groupCases()),
                         [](const ::testing::TestParamInfo<GroupCase>& param) {
                             return std::string(param.param.name);
                         });

// The member list names the grouped members in the table's order, as in place.
TEST(GroupedMembers, ListedInTheTablesOrder)
{
    kest::base::MemberList plain, grouped;
    Plain::listMembers(plain);
    Grouped::listMembers(grouped);
    ASSERT_EQ(grouped.entries().size(), plain.entries().size());
    for (size_t i = 0; i < plain.entries().size(); ++i) {
        EXPECT_EQ(grouped.entries()[i].key, plain.entries()[i].key);
        EXPECT_EQ(grouped.entries()[i].nested, plain.entries()[i].nested);
        EXPECT_EQ(grouped.entries()[i].perEntry, plain.entries()[i].perEntry);
    }
}

// A copy owns its group: changing one side leaves the other as it was.
TEST(GroupedMembers, CopiesAreDeep)
{
    Grouped a = readFrom<Grouped>(R"({"note":"n","rate":2})");
    Grouped b(a);
    b.setRate(5);
    b.clearNote();
    EXPECT_EQ(a.stringify(), R"({"name":"","note":"n","rate":2.0,"tags":{},"stamp":""})");
    Grouped c;
    c = a;
    a.clearRate();
    EXPECT_EQ(c.getRate(), 2.0f);
    Grouped moved(std::move(c));
    EXPECT_EQ(moved.getRate(), 2.0f);
}

} // namespace
