// Commands of a document: the table, the state handle, the command's own commit.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/schema/fragment/Cmd.h"

#include <type_traits>

using namespace kest;
using namespace kest::testing;
using driver::CmdTableWrapper;
using driver::CmdWrapper;
using driver::Command;
using driver::CommandTable;
using schema::fragment::Cmd;

namespace {

// Works on commands by direct calls to the table, the CmdWrapper handle and the document, then
// reads the messages to the host as text from sent(), which empties the record each time. stored()
// supplies a command that counts as known to the host, so a test sees only the change it makes. A
// change shows at two levels, on the command and on its document; the document's commit() then
// sends what differs from the known state. Copying is ruled out at compile time because two tables
// would delete the same commands.
static_assert(!std::is_copy_constructible<CommandTable>::value, "a table owns its commands");
static_assert(!std::is_copy_assignable<CommandTable>::value, "a table owns its commands");

class CommandTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        device = addDevice(12, true);
        // The table is part of the device, so this pointer is valid only as long as the device is.
        table = &device->getCommandTable();
    }
    // A command held by the device's table in the given state, as known to the host.
    Command* stored(const std::string& name, Cmd::E_ProcessingState state, const char* result = nullptr)
    {
        auto* cmd = new Cmd();
        cmd->setProcessingState(state);
        cmd->setLastUpdate("then");
        // Without a result text the fragment has no result at all, which is different from a
        // result of null.
        if (result) cmd->setResult(parse(result));
        auto* command = new Command();
        command->setName(name);
        command->setMasterDoc(device);
        command->setCmd(cmd);
        // The table now owns the command. The pointer returned to the test ends with the next
        // stored() of the same name, since that replaces and deletes the command.
        table->setCommand(name, command);
        // Clears any mark left by the setup, so that getCfgChanged() later speaks for the step
        // under test.
        device->setCfgChanged(false);
        return command;
    }
    driver::Device* device = nullptr;
    CommandTable* table = nullptr;
};

TEST_F(CommandTest, StateMovesStampTheTimeAndMarkTheDocument)
{
    // `move` points to a member function, so one loop body can check the same effects for all five
    // transitions.
    struct Case {
        const char* name;
        bool (CmdWrapper::*move)();
        Cmd::E_ProcessingState state;
    };
    const Case cases[] = {
        {"request", &CmdWrapper::setRequest, Cmd::PS_Request}, {"pending", &CmdWrapper::setPending, Cmd::PS_Pending},
        {"cancel", &CmdWrapper::setCancel, Cmd::PS_Cancel},    {"done", &CmdWrapper::setDone, Cmd::PS_Done},
        {"error", &CmdWrapper::setError, Cmd::PS_Error},
    };
    for (const Case& c : cases) {
        // Start from another state, so that each move changes something.
        Command* command = stored("c", c.state == Cmd::PS_Done ? Cmd::PS_Pending : Cmd::PS_Done);
        CmdWrapper wrapper(command);
        EXPECT_TRUE((wrapper.*c.move)()) << c.name;
        EXPECT_EQ(c.state, wrapper.getCommandState()) << c.name;
        EXPECT_TRUE(wrapper.isCommandState(c.state)) << c.name;
        // "then" is the time that stored() put in; any other text proves that the move has set a
        // new one.
        EXPECT_NE("then", command->getCmd()->getLastUpdate()) << c.name;
        EXPECT_TRUE(device->getCfgChanged()) << c.name;
        EXPECT_TRUE(command->isChanged()) << c.name;
    }
}

TEST_F(CommandTest, SetDoneOnADoneCommandKeepsTheTimeButDropsTheResult)
{
    Command* command = stored("c", Cmd::PS_Done, "{\"x\":1}");
    CmdWrapper wrapper(command);
    // The state does not change, so the time is kept, but the old result is still removed. The
    // call reports true even without a state change.
    EXPECT_TRUE(wrapper.setDone());
    EXPECT_EQ("then", command->getCmd()->getLastUpdate());
    EXPECT_FALSE(command->getCmd()->hasResult());
}

TEST_F(CommandTest, ErrorTextBecomesTheResultAndAnEmptyOneRemovesIt)
{
    CmdWrapper wrapper(stored("c", Cmd::PS_Pending, "{\"x\":1}"));
    EXPECT_TRUE(wrapper.setError("bad"));
    EXPECT_TRUE(wrapper.isError());
    // The text is wrapped in an object: "bad" becomes {"error":"bad"}. An empty text makes no such
    // object and removes the previous result, while the state remains error.
    EXPECT_EQ("{\"error\":\"bad\"}", wrapper.getCommand()->getCmd()->getResult()->stringify(0));
    EXPECT_TRUE(wrapper.setError(""));
    EXPECT_FALSE(wrapper.getCommand()->getCmd()->hasResult());
    EXPECT_TRUE(wrapper.isError());
}

TEST_F(CommandTest, WrapperWithoutCommandOrFragmentAnswersFalse)
{
    CmdWrapper none;
    // Without a command the state reads as PS_Error, yet isError() is false. Code that compares
    // the state alone cannot tell a failed command from a missing one.
    EXPECT_EQ(Cmd::PS_Error, none.getCommandState());
    EXPECT_FALSE(none.isError());
    EXPECT_FALSE(none.setDone());
    EXPECT_FALSE(none.setResultError("x"));
    EXPECT_FALSE(none.clearResult());

    Command empty;
    // A command without a fragment gives the same answers as no command, so the wrapper has to
    // check both levels before it changes anything.
    CmdWrapper noFragment(&empty);
    EXPECT_EQ(Cmd::PS_Error, noFragment.getCommandState());
    EXPECT_FALSE(noFragment.setPending());
}

TEST_F(CommandTest, TableWrapperCreatesMissingCommandsInStateError)
{
    CmdTableWrapper wrapper(table);
    EXPECT_FALSE(wrapper.hasCommand("new"));
    // Indexing is not a plain lookup: a missing name is added to the table. hasCommand() is the
    // way to ask without creating anything.
    CmdWrapper& created = wrapper["new"];
    EXPECT_TRUE(created.isError());
    EXPECT_TRUE(wrapper.hasCommand("new"));
    // The new command needs both its document and its name, because together they form the URI
    // "/~/cmd/12/state/new" of the commit below.
    EXPECT_EQ(device, table->getCommand("new")->getMasterDoc());
    EXPECT_EQ("new", table->getCommand("new")->getName());
    // The creation is news for the host.
    device->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/cmd/12/state/new {\"processingState\":\"error\"")) << lines[0];

    wrapper.deleteCommand("new");
    EXPECT_FALSE(wrapper.hasCommand("new"));
    CmdTableWrapper detached;
    // With no table behind it, indexing cannot create anything and gives a wrapper whose command
    // is null.
    EXPECT_EQ(nullptr, detached["x"].getCommand());
    EXPECT_FALSE(detached.hasCommand("x"));
}

TEST_F(CommandTest, SetCommandReplacesKeepsOrRemoves)
{
    Command* first = stored("c", Cmd::PS_Done);
    // Setting the same pointer again must not delete it as the old entry; reading its name
    // afterwards would otherwise touch freed memory.
    table->setCommand("c", first);
    EXPECT_EQ(first, table->getCommand("c"));
    EXPECT_EQ("c", first->getName()); // still alive
    stored("c", Cmd::PS_Pending);     // replaces (and deletes) the first
    EXPECT_EQ(Cmd::PS_Pending, table->getCommand("c")->getCmd()->getProcessingState());
    // Null removes the entry altogether and does not leave a name with an empty command behind, as
    // the check on the whole table shows.
    table->setCommand("c", nullptr);
    EXPECT_EQ(nullptr, table->getCommand("c"));
    EXPECT_TRUE(table->getCommands().empty());
    EXPECT_TRUE(device->getCfgChanged());
}

TEST_F(CommandTest, DeleteAllEmptiesTheTableAndMarksTheDocument)
{
    stored("a", Cmd::PS_Done);
    stored("b", Cmd::PS_Done);
    std::set<std::string> names;
    table->getCommandNameSet(names);
    EXPECT_EQ((std::set<std::string>{"a", "b"}), names);
    table->deleteAllCommands();
    EXPECT_TRUE(table->getCommands().empty());
    EXPECT_TRUE(device->getCfgChanged());
}

TEST_F(CommandTest, CommandsStillHeldGoWithTheirDocument)
{
    // Under the leak checker: the table deletes what it holds.
    auto* network = new driver::Network();
    auto* command = new Command();
    command->setCmd(new Cmd());
    // The command has neither a name of its own nor a master document; being held under the key is
    // enough for it to be deleted with the network.
    network->getCommandTable().setCommand("x", command);
    delete network;
}

TEST_F(CommandTest, CommitSendsOnlyRealChangesToTheStateUri)
{
    Command* command = stored("requestTemplate", Cmd::PS_Request);
    // Asking for write access is not yet a change. The commit compares contents, so nothing is
    // sent and the time stays as it was.
    command->getCmdChangeable();
    device->commit();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ("then", command->getCmd()->getLastUpdate());

    CmdWrapper(command).setPending();
    device->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/cmd/12/state/requestTemplate {\"processingState\":\"pending\"")) << lines[0];
    // The first commit made the sent content the known one, so a second has nothing left to send.
    device->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(CommandTest, ReplacedContentIsNotSentUntilChanged)
{
    Command* command = stored("c", Cmd::PS_Request);
    // setCmd() takes the new fragment as already known to the host, although it differs from the
    // one before. Only a later edit would make it news.
    command->setCmd(new Cmd());
    device->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(CommandTest, CommitWithoutMasterSendsNothingAndWarns)
{
    Command command;
    command.setName("lonely");
    command.setCmd(new Cmd());
    // The edit gives the commit something to send; an unchanged command could end quietly without
    // reaching the missing master.
    command.getCmdChangeable()->setProcessingState(Cmd::PS_Done);
    LogCapture log(base::Logger::WARN);
    command.commit();
    EXPECT_NE(std::string::npos, log.text().find("lonely"));
    EXPECT_EQ(0u, router.offered());
}

TEST_F(CommandTest, RefreshLosesAMasterThatIsGone)
{
    auto* network = new driver::Network();
    Command command;
    command.setMasterDoc(network);
    // The RID is kept beside the pointer, so the command can later find out whether its document
    // still exists.
    EXPECT_EQ(network->getRID(), command.getMasterRid());
    command.refreshMasterDoc();
    EXPECT_EQ(network, command.getMasterDoc());
    delete network;
    // After the delete the refresh comes before any question about the master. It resets the
    // pointer to null and the RID to 0 together, so the two do not contradict each other.
    command.refreshMasterDoc();
    EXPECT_EQ(nullptr, command.getMasterDoc());
    EXPECT_EQ(0, command.getMasterRid());
}

TEST_F(CommandTest, CopyClonesTheFragmentAsKnown)
{
    Command* command = stored("c", Cmd::PS_Pending, "[1]");
    // The fragment is cloned, while the master document is shared. The copy's known state equals
    // its own fragment, so it starts out unchanged.
    Command copy(*command);
    EXPECT_EQ("c", copy.getName());
    EXPECT_EQ(device, copy.getMasterDoc());
    EXPECT_NE(command->getCmd(), copy.getCmd());
    EXPECT_TRUE(copy.getCmd()->equals(*command->getCmd()));
    EXPECT_TRUE(copy.getCfgOrigin()->equals(*copy.getCmd()));
    EXPECT_FALSE(copy.isChanged());
}

TEST_F(CommandTest, WholeCommandSetAndOneCommandGoToTheStateUris)
{
    stored("b", Cmd::PS_Done);
    stored("a", Cmd::PS_Request);
    // Neither call needs a pending change. The whole set goes out as one PUT with the names in
    // order, "a" before "b" although b was stored first; the single command gets a URI of its own.
    device->propagateWholeCommand();
    device->propagateCommand(*table->getCommandChangeable("a"));
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/cmd/12/state {\"a\":{\"processingState\":\"request\"")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"b\":{\"processingState\":\"done\""));
    EXPECT_EQ(0u, lines[1].find("PUT /~/cmd/12/state/a {")) << lines[1];
}

TEST_F(CommandTest, CommandPropertiesGoOneByOne)
{
    Command* command = stored("c", Cmd::PS_Request, R"({"a":{"b":1}})");
    Cmd* cmd = command->getCmdChangeable();
    cmd->setProcessingState(Cmd::PS_Done);
    cmd->setResult(parse(R"({"a":{"b":2},"n":3})"));
    // The path after the property name leads into the result, so "result/a/b" sends just the
    // number 2. A path with no value becomes a DELETE, and the unknown "other" sends nothing.
    device->propagateCmdProperty(*command, "processingState");
    device->propagateCmdProperty(*command, "result/a/b");
    device->propagateCmdProperty(*command, "result/n");
    device->propagateCmdProperty(*command, "result/gone");
    device->propagateCmdProperty(*command, "other");
    EXPECT_EQ((std::vector<std::string>{"PUT /~/cmd/12/state/c/processingState \"done\"",
                                        "PUT /~/cmd/12/state/c/result/a/b 2", "PUT /~/cmd/12/state/c/result/n 3",
                                        "DELETE /~/cmd/12/state/c/result/gone"}),
              sent());
    // Each property sent is also taken over into the known state, so a later commit does not
    // repeat it.
    EXPECT_TRUE(command->getCfgOrigin()->equals(*command->getCmd()));

    // A command's name is part of its URI, so without one there is nowhere to send the property
    // and a warning is logged instead.
    Command nameless;
    LogCapture log(base::Logger::WARN);
    device->propagateCmdProperty(nameless, "processingState");
    EXPECT_NE(std::string::npos, log.text().find("cannot propagate command with empty name"));
}

TEST(CallContext, RemembersWhatCausedTheCall)
{
    driver::CallContext context;
    rest::RestRequest request;
    // What counts is the setter and not the type of the object. The same request passed to
    // setMessage() below is a message but no longer a REST request, and setTimer(true) displaces
    // either.
    context.setRestRequest(&request);
    EXPECT_TRUE(context.isRestRequest());
    EXPECT_TRUE(context.isMessage());
    EXPECT_EQ(&request, context.getMessage());
    context.setTimer(true);
    EXPECT_TRUE(context.isTimer());
    EXPECT_FALSE(context.isMessage());
    context.setMessage(&request);
    EXPECT_FALSE(context.isRestRequest());
    EXPECT_FALSE(context.isTimer());
    context.clear();
    EXPECT_FALSE(context.isMessage());
}

} // namespace
