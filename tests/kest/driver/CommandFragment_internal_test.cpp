// PUT of one property of a state command: the property alone changes, the document's
// update hooks run, and a failed change leaves the stored command as it was.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/schema/fragment/Cmd.h"

using namespace kest;
using namespace kest::testing;
using schema::fragment::Cmd;

namespace {

// PUTs single properties of a stored state command through the driver and checks the error, the
// stored fragment and the hook calls. The fixture places a HookedDevice with one command, "run",
// directly in the driver's device table, and the device logs the command's text at each hook.
// Fragments are compared as complete JSON text, so a change that spills over into another property
// is noticed. This constant is both the starting state and the result expected after a refused
// change.
const std::string kStored = R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"3"},"result":{"x":1}})";

class HookedDevice : public driver::Device {
public:
    // The texts are taken during the call because the command passed in is a working copy that
    // goes on changing. `previous` may be null or have no fragment, and either is logged as "-".
    void beforeCommandUpdate(driver::Command& command, const driver::Command* previous) override
    {
        calls.push_back("before " + command.getCmd()->stringify() + " | " +
                        (previous && previous->getCmd() ? previous->getCmd()->stringify() : "-"));
    }
    void afterCommandUpdate(driver::Command& command) override
    {
        calls.push_back("after " + command.getCmd()->stringify());
    }
    std::vector<std::string> calls;
};

class CommandFragmentTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        // The device is put into the table by hand and not by a PUT, so that the driver works with
        // this subclass and its hooks. The key "5", the id URI and the "/~/cmd/5" in the requests
        // have to agree.
        device = new HookedDevice();
        device->setDriver(driver.get());
        device->setUri(base::Uri::getIdUri(5));
        device->setCfg(document<schema::Device>(docText(kDeviceType, 5)), true);
        driver->getDevices()["5"] = device;
        auto* command = new driver::Command();
        command->setName("run");
        command->setMasterDoc(device);
        auto* cmd = new Cmd();
        EXPECT_TRUE(read(*cmd, kStored).ok);
        command->setCmd(cmd);
        device->getCommandTable().setCommand("run", command);
        // Building the command may leave the device marked as changed and messages in the router.
        // Both are reset, so what a test finds later comes from its own request.
        device->setCfgChanged(false);
        router.clear();
    }
    std::string stored(const std::string& name = "run") const
    {
        // A missing command or fragment gives "(none)", which cannot be mistaken for the text of
        // any stored fragment.
        const driver::Command* command = device->getCommandTable().getCommand(name);
        return command && command->getCmd() ? command->getCmd()->stringify() : "(none)";
    }
    HookedDevice* device = nullptr;
};

TEST_F(CommandFragmentTest, APropertyChangesAlone)
{
    // A null `after` stands for kStored, meaning that nothing has changed.
    struct Case {
        const char* property;
        const char* body;
        const char* error;   // "" when it succeeds
        const char* after;   // the stored fragment afterwards
    };
    // The rows show where conversion differs. A whole "arg" map turns the number 2 into the text
    // "2", while "arg/speed" refuses the number 4. An empty map or a null removes the key from the
    // text. A path below "result" makes the objects it needs: "result/x/b" replaces the number 1
    // at x by {"b":"v"}. The unknown property "other" is accepted without effect.
    const Case cases[] = {
        {"processingState", "\"done\"", "",
         R"({"processingState":"done","lastUpdate":"L","arg":{"mode":"a","speed":"3"},"result":{"x":1}})"},
        {"processingState", "3", "Doc cannot be converted", nullptr},
        {"lastUpdate", "\"T\"", "",
         R"({"processingState":"pending","lastUpdate":"T","arg":{"mode":"a","speed":"3"},"result":{"x":1}})"},
        {"lastUpdate", "{}", "Doc cannot be converted", nullptr},
        {"arg", R"({"a":"1","n":2})", "",
         R"({"processingState":"pending","lastUpdate":"L","arg":{"a":"1","n":"2"},"result":{"x":1}})"},
        {"arg", R"({"a":null})", "Doc cannot be converted", nullptr},
        {"arg", R"({"a":{"b":"c"}})", "Doc cannot be converted", nullptr},
        {"arg", "\"x\"", "Doc cannot be converted", nullptr},
        {"arg", "{}", "", R"({"processingState":"pending","lastUpdate":"L","result":{"x":1}})"},
        {"arg/speed", "null", "", R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a"},"result":{"x":1}})"},
        {"arg/speed", "\"9\"", "",
         R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"9"},"result":{"x":1}})"},
        {"arg/new", "\"n\"", "",
         R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"3","new":"n"},"result":{"x":1}})"},
        {"arg/speed", "4", "Doc cannot be converted", nullptr},
        {"arg/speed/x", "\"1\"", "Unexpected URI", nullptr},
        {"processingState/x", "\"done\"", "Unexpected URI", nullptr},
        {"result", R"({"y":[2]})", "",
         R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"3"},"result":{"y":[2]}})"},
        {"result", "null", "", R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"3"}})"},
        {"result/a/b", "5", "",
         R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"3"},"result":{"x":1,"a":{"b":5}}})"},
        {"result/x/b", "\"v\"", "",
         R"({"processingState":"pending","lastUpdate":"L","arg":{"mode":"a","speed":"3"},"result":{"x":{"b":"v"}}})"},
        {"other", "\"v\"", "", kStored.c_str()},
    };
    for (const Case& c : cases) {
        // A successful row changes the stored command, so each row starts from a new device and
        // from kStored.
        SetUp();
        const std::string error = hostError("PUT", std::string("/~/cmd/5/state/run/") + c.property, c.body);
        EXPECT_EQ(c.error, error) << c.property << " " << c.body;
        EXPECT_EQ(c.after ? std::string(c.after) : kStored, stored()) << c.property << " " << c.body;
        // Two calls are one "before" and one "after". A refused change must show none, so the
        // conversion and URI checks have to come ahead of the hooks. The unknown property still
        // runs both.
        EXPECT_EQ(c.error[0] ? 0u : 2u, device->calls.size()) << c.property << " " << c.body;
        EXPECT_TRUE(sent().empty()) << "the host's change is not echoed";
        TearDown();
    }
}

TEST_F(CommandFragmentTest, TheHooksSeeTheWorkingCopyAndTheStoredCommand)
{
    host("PUT", "/~/cmd/5/state/run/lastUpdate", "\"T\"");
    ASSERT_EQ(2u, device->calls.size());
    // At the "before" hook the new time "T" is only in the working copy, while the previous
    // command still reads as kStored. A hook can therefore compare the two.
    EXPECT_EQ("before " + std::string(R"({"processingState":"pending","lastUpdate":"T","arg":{"mode":"a","speed":"3"},"result":{"x":1}})") +
                  " | " + kStored,
              device->calls[0]);
    EXPECT_EQ(0u, device->calls[1].find(R"(after {"processingState":"pending","lastUpdate":"T")"));
}

TEST_F(CommandFragmentTest, ANewCommandIsMadeForItsFirstProperty)
{
    // The capture has to exist before the request, and at DEBUG, because the expected lines are
    // written while the PUT is handled.
    LogCapture log(base::Logger::DEBUG);
    host("PUT", "/~/cmd/5/state/fresh/processingState", "\"done\"");
    const std::string text = log.text();
    EXPECT_EQ(Cmd::PS_Done, device->getCommandTable().getCommand("fresh")->getCmd()->getProcessingState());
    // No command "fresh" existed, yet the log names "error" as the old state: a new command starts
    // in that state before its first property is applied.
    EXPECT_NE(std::string::npos,
              text.find("[DriverImpl::processRestPutCommandFragment_processingState] new processingState error -> done\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("[DriverImpl::processRestPutCommand] fragment of 'fresh'\n"));
}

TEST_F(CommandFragmentTest, AStateChangeIsLoggedFromTheStoredState)
{
    LogCapture log(base::Logger::DEBUG);
    host("PUT", "/~/cmd/5/state/run/processingState", "\"done\"");
    // Here the old state is the stored "pending", unlike the "error" of a command that is just
    // being made.
    EXPECT_NE(std::string::npos,
              log.text().find("[DriverImpl::processRestPutCommandFragment_processingState] new processingState pending -> done\n"));
    EXPECT_EQ(Cmd::PS_Done, device->getCommandTable().getCommand("run")->getCmd()->getProcessingState());
}

TEST_F(CommandFragmentTest, FragmentsWithoutCommandNameOrDocumentAreRefused)
{
    // The two slashes in a row leave the command name empty. The next request has a name, but
    // there is no document 99 to hold the command.
    EXPECT_EQ("Unexpected URI", hostError("PUT", "/~/cmd/5/state//processingState", "\"done\""));
    EXPECT_EQ("Command has no master doc", hostError("PUT", "/~/cmd/99/state/run/processingState", "\"done\""));
    // Only "run" is left, so a refused request does not leave a half-made command in the table.
    EXPECT_EQ(1u, device->getCommandTable().getCommands().size());
}

} // namespace
