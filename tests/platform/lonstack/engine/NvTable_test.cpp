// The variables of a node on their own: where each is served, the entries
// that bind it to selectors, and what a propagation or poll sends.
#include "platform/lonstack/engine/NvTable.h"

#include "platform/lonstack/values/LtNetworkVariable.h"

#include <gtest/gtest.h>

#include <memory>

namespace lonstack_test {
namespace {

using namespace lonstack;

// Checks how variables get their indexes, how entries tie those indexes to selectors, and how
// updates, polls and propagations are worked out from both. The fixture joins an NvTable to the
// NodeTables it works on; aliases and addresses are put straight into the tables, while variables
// and their entries go through the NvTable. A variable has to be added before its index can be
// bound, and bound before a plan yields items for it. The tests do not delete variables that add()
// accepted, but hold refused ones in a unique_ptr.
LtNetworkVariable* variable(bool output, int length = 2, int arraySize = 0, uint32_t flags = 0)
{
    return new LtNetworkVariable(0, length, 0, arraySize, output, flags, output ? "nvoOut" : "nviIn", nullptr, 0, 0);
}

class NvTableTest : public ::testing::Test {
protected:
    NvTableTest()
    {
        _tables.reset(1, 15, 4);
        // Indexes 0 to 9 are for variables, and the four alias entries follow at 10 to 13.
        _nvs.setCapacity(10);
    }
    // Binds the entry at index to selector, through address entry 0 (a
    // subnet/node) unless told otherwise.
    void bind(int index, int selector, bool turnaround = false, int addressIndex = 0)
    {
        // The entry is read first and only three fields are changed, so the rest is written back
        // as it was. A failed ASSERT here leaves only this helper, and the test goes on.
        LtNetworkVariableConfiguration entry;
        ASSERT_EQ(_nvs.readConfig(index, entry), LT_NO_ERROR);
        entry.setSelector(selector);
        entry.setTurnaround(turnaround);
        entry.setAddressTableIndex(addressIndex);
        LtNetworkVariable* notify = nullptr;
        ASSERT_EQ(_nvs.writeConfig(index, entry, notify), LT_NO_ERROR);
        // The table names a variable here only when the entry is the variable's own. For a later
        // array element it stays null and nothing is passed on.
        if (notify != nullptr) notify->setConfig(entry);
    }
    void addressEntry(int index)
    {
        // Entry 0 is the one bind() points to by default, so a test that plans a propagation fills
        // it first.
        LtAddressConfiguration a(index);
        a.setAddressType(LT_ADDRESS_SUBNET_NODE);
        a.setSubnet(2);
        a.setNode(7);
        _tables.addresses[index] = a;
    }

    NodeTables _tables;
    // Built from _tables, which therefore has to be declared before it.
    NvTable _nvs{_tables};
};

TEST_F(NvTableTest, staticVariablesTakeTheNextIndexesAndArraysOneIndexPerElement)
{
    LtNetworkVariable* a = variable(false);
    LtNetworkVariable* array = variable(true, 2, 3);
    // An index of -1 lets the table choose: this variable takes 0, the array 1 to 3, and 4 is the
    // next free one.
    ASSERT_EQ(_nvs.add(a, -1, false), LT_NO_ERROR);
    ASSERT_EQ(_nvs.add(array, -1, false), LT_NO_ERROR);
    EXPECT_EQ(a->getIndex(), 0);
    EXPECT_EQ(array->getIndex(), 1);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(_nvs.at(i), array) << i;
    EXPECT_EQ(_nvs.at(4), nullptr);
    LtNetworkVariableConfiguration entry;
    ASSERT_EQ(_nvs.readConfig(3, entry), LT_NO_ERROR);
    EXPECT_TRUE(entry.getOutput()) << "each element's entry has the variable's direction";

    std::unique_ptr<LtNetworkVariable> tooBig(variable(false, 2, 7));
    EXPECT_EQ(_nvs.add(tooBig.get(), -1, false), LT_NO_RESOURCES) << "7 elements from 4 on pass the capacity of 10";
    std::unique_ptr<LtNetworkVariable> clash(variable(false));
    // Index 2 is the middle of the array, so an element other than the first blocks it as well.
    EXPECT_EQ(_nvs.add(clash.get(), 2, true), LT_IN_USE);
    EXPECT_EQ(_nvs.add(nullptr, 5, true), LT_INVALID_PARAMETER);
}

TEST_F(NvTableTest, entriesKeepTheApplicationsDirectionAndAliasesFollowTheVariables)
{
    LtNetworkVariable* out = variable(true, 2, 2);
    ASSERT_EQ(_nvs.add(out, -1, false), LT_NO_ERROR);
    LtNetworkVariableConfiguration entry(1, LtNetworkVariableConfigurationBase::NV_KIND, 0);
    entry.setOutput(false);
    entry.setSelector(0x123);
    // Starts out non-null, so the null seen after the first write must have been set by the call.
    LtNetworkVariable* notify = out;
    ASSERT_EQ(_nvs.writeConfig(1, entry, notify), LT_NO_ERROR);
    EXPECT_TRUE(entry.getOutput()) << "the entry as stored: the direction is the application's";
    EXPECT_EQ(notify, nullptr) << "the second element's entry is not the variable's own";
    ASSERT_EQ(_nvs.writeConfig(0, entry, notify), LT_NO_ERROR);
    EXPECT_EQ(notify, out);
    EXPECT_EQ(_nvs.writeConfig(5, entry, notify), LT_NOT_FOUND) << "no variable served there";

    // From the capacity on: the alias entries, unused until written.
    ASSERT_EQ(_nvs.readConfig(10 + 3, entry), LT_NO_ERROR);
    EXPECT_EQ(entry.getIndex(), 13);
    EXPECT_FALSE(entry.inUse());
    EXPECT_EQ(_nvs.readConfig(10 + 4, entry), LT_NOT_FOUND) << "past the alias entries";
    EXPECT_EQ(_nvs.readConfig(-1, entry), LT_NOT_FOUND);
}

TEST_F(NvTableTest, anUpdateReachesEachInputBoundToItsSelectorOnceWhenItsLengthFits)
{
    LtNetworkVariable* fixed = variable(false, 2);
    LtNetworkVariable* changeable = variable(false, 4, 0, LtNetworkVariable::CHANGEABLE_LENGTH);
    LtNetworkVariable* output = variable(true, 2);
    _nvs.add(fixed, -1, false);
    _nvs.add(changeable, -1, false);
    _nvs.add(output, -1, false);
    bind(0, 0x20);
    bind(1, 0x20);
    bind(2, 0x20);
    // An alias of the fixed input with the same selector, and one of the
    // changeable input with another.
    LtNetworkVariableConfiguration alias;
    alias.init(0, 0, LtNetworkVariableConfigurationBase::ALIAS_KIND);
    alias.setInUse(true);
    alias.setSelector(0x20);
    // The same object is then changed for the second entry: primary 1 is the changeable input's
    // index.
    _tables.aliases[0] = alias;
    alias.setPrimary(1);
    alias.setSelector(0x30);
    _tables.aliases[1] = alias;

    struct Case {
        const char* name;
        int selector;
        int length;
        std::vector<LtNetworkVariable*> told;
    } cases[] = {
        {"both inputs, the fixed one once despite its alias", 0x20, 2, {fixed, changeable}},
        {"a length only the changeable one takes", 0x20, 3, {changeable}},
        {"through an alias alone", 0x30, 4, {changeable}},
        {"too long for any", 0x20, 229, {}},
        {"a selector no one has", 0x40, 2, {}},
    };
    // Selector 0x20 is carried by both inputs, the output and the first alias, yet an update of
    // length 2 has two targets: the output is passed over and the alias leads to an input already
    // told. At length 3 the fixed input of 2 drops out, while the changeable one, made with length
    // 4, still takes it. The order of the targets is compared too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LtNetworkVariable*> told;
        for (const NvTable::Target& t : _nvs.updateTargets(c.selector, c.length)) told.push_back(t.nv);
        EXPECT_EQ(told, c.told);
    }
    byte value[2] = {0x12, 0x34};
    output->setNvData(value, 2);
    std::vector<byte> answer;
    // Both inputs carry 0x20 as well, but the bytes that come back are the output's. Selector 0x30
    // below belongs only to an input's alias, so it gets no answer.
    ASSERT_TRUE(_nvs.pollAnswer(0x20, answer)) << "a poll is answered by the output";
    EXPECT_EQ(answer, std::vector<byte>({0x12, 0x34}));
    EXPECT_FALSE(_nvs.pollAnswer(0x30, answer)) << "no output carries it";
}

TEST_F(NvTableTest, aPropagationSendsOneItemPerBoundElementAndWaitsUntilItEnded)
{
    LtNetworkVariable* out = variable(true, 1, 3);
    LtNetworkVariable* in = variable(false);
    _nvs.add(out, -1, false);
    _nvs.add(in, -1, false);
    addressEntry(0);
    bind(0, 0x100);
    bind(2, 0x102, true);
    byte v = 0x5A;
    // The last argument picks the element, so the value lands in element 2 and has to turn up in
    // the second item.
    out->setNvData(&v, 1, 2);

    std::vector<OutItem> items;
    std::vector<NvTable::Local> local;
    ASSERT_EQ(_nvs.plan(out, false, items, local), LT_NO_ERROR);
    ASSERT_EQ(items.size(), 2u) << "element 1 is not bound";
    EXPECT_EQ(items[1].nvIndex, 2);
    EXPECT_EQ(items[1].message->getCode(), 0x81) << "0x80 and the selector's top bits";
    // Selector 0x102 is split over the message: its top bits, 1, make the code 0x81, its low byte
    // 0x02 leads the data, and the value follows.
    EXPECT_EQ(items[1].message->getData()[0], 0x02);
    EXPECT_EQ(items[1].message->getData()[1], 0x5A);
    ASSERT_EQ(local.size(), 1u) << "the turnaround element also goes to the node itself";
    EXPECT_EQ(local[0].selector, 0x102);

    std::vector<OutItem> again;
    // The first plan holds the variable until ended() is called, so a second one is turned away.
    EXPECT_EQ(_nvs.plan(out, false, again, local), LT_NOT_READY);
    // The variable is still held here, so the wrong direction is reported ahead of the wait.
    EXPECT_EQ(_nvs.plan(out, true, again, local), LT_INVALID_PARAMETER) << "outputs are not polled";
    // One call with the index of one element releases the whole variable, although two items were
    // planned.
    EXPECT_EQ(_nvs.ended(2), out);
    EXPECT_EQ(_nvs.plan(out, false, again, local), LT_NO_ERROR);

    std::vector<OutItem> none;
    EXPECT_EQ(_nvs.plan(in, true, none, local), LT_NO_ERROR);
    EXPECT_TRUE(none.empty()) << "an unbound input: nothing to poll, and nothing held";
    // Asking again is the proof that the empty plan held nothing; otherwise this would be
    // LT_NOT_READY.
    EXPECT_EQ(_nvs.plan(in, true, none, local), LT_NO_ERROR);
    std::unique_ptr<LtNetworkVariable> stranger(variable(true));
    EXPECT_EQ(_nvs.plan(stranger.get(), false, none, local), LT_NOT_FOUND);
}

TEST_F(NvTableTest, onlyDynamicVariablesAreRemovedAndTheirRecordIsHandedBack)
{
    LtNetworkVariable* fixed = variable(false);
    LtNetworkVariable* dynamic = variable(true, 2, 2);
    _nvs.add(fixed, -1, false);
    // Two elements from index 4 on take 4 and 5, which is why removing by 5 below also empties 4.
    ASSERT_EQ(_nvs.add(dynamic, 4, true), LT_NO_ERROR);
    const std::vector<NodeTables::DynamicNv> records = _nvs.dynamicRecords();
    ASSERT_EQ(records.size(), 1u) << "one record per variable, not per element";
    EXPECT_EQ(records[0].index, 4);

    LtNetworkVariable* removed = nullptr;
    // Shares ownership of the removed variable, so the pointers compared below stay valid while it
    // is held.
    std::shared_ptr<LtNetworkVariable> retired;
    EXPECT_EQ(_nvs.remove(0, removed, retired), LT_INVALID_PARAMETER);
    EXPECT_EQ(_nvs.remove(5, removed, retired), LT_NO_ERROR) << "by any of its elements";
    EXPECT_EQ(removed, dynamic);
    EXPECT_EQ(retired.get(), dynamic);
    EXPECT_EQ(_nvs.at(4), nullptr);
    LtNetworkVariableConfiguration entry;
    EXPECT_EQ(_nvs.readConfig(5, entry), LT_NOT_FOUND);
    EXPECT_EQ(_nvs.remove(4, removed, retired), LT_NOT_FOUND);
    EXPECT_TRUE(_nvs.dynamicRecords().empty());
}

} // namespace
} // namespace lonstack_test
