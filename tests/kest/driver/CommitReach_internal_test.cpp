// Which devices a driver's commit reaches: each way a device gets something to send puts
// it on the commit's list, and the others are left alone.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/Command.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Device.h"
#include "kest/driver/DriverImpl.h"
#include "kest/schema/fragment/Cmd.h"

#include <functional>
#include <stdexcept>

using namespace kest;
using namespace kest::testing;
using driver::CmdWrapper;
using driver::Command;
using schema::fragment::Cmd;

namespace {

class CommitReachTest : public FieldFixture {
protected:
    // Lines the driver sent about the device /~/<id> or its commands (/~/cmd/<id>/...).
    std::vector<std::string> sentFor(int id)
    {
        const std::string uris[] = {"/~/" + std::to_string(id), "/~/cmd/" + std::to_string(id)};
        std::vector<std::string> lines;
        for (const std::string& line : sent())
            for (const std::string& uri : uris) {
                const size_t at = line.find(' ');
                if (line.compare(at + 1, uri.size(), uri) != 0) continue;
                const char next = at + 1 + uri.size() < line.size() ? line[at + 1 + uri.size()] : ' ';
                if (next == '/' || next == ' ') lines.push_back(line);
            }
        return lines;
    }
};

// Only the changed device is walked: a path that changes a device without putting it on
// the list leaves its change unsent.
TEST_F(CommitReachTest, EveryWayToChangeADeviceReachesTheNextCommit)
{
    struct Case {
        const char* name;
        std::function<void(driver::Device&)> change;
    };
    const Case cases[] = {
        {"value", [](driver::Device& d) { d.getFbByName("f")->getDpByName("a")->datChangeable()->setValue(json::Value(9)); }},
        {"point configuration",
         [](driver::Device& d) { d.getFbByName("f")->getDpByName("a")->cfgChangeable()->setLabel("L"); }},
        {"block meta", [](driver::Device& d) { d.getFbByName("f")->getCfgChangeable()->getMeta().setLabel("X"); }},
        {"new block", [](driver::Device& d) { EXPECT_NE(nullptr, d.addFb("g", nullptr)); }},
        {"meta", [](driver::Device& d) { d.getMetaChangeable()->setLabel("M"); }},
        {"system tag", [](driver::Device& d) { d.setSysTag("kept", true); }},
        {"announced again", [](driver::Device& d) { d.setSendPost(true); }},
        {"command state",
         [](driver::Device& d) {
             // The table's const face: the move itself must mark the device.
             const Command* command = d.getCommandTable().getCommand("c");
             ASSERT_NE(nullptr, command);
             EXPECT_TRUE(CmdWrapper(const_cast<Command*>(command)).setPending());
         }},
    };
    int id = 100;
    for (const Case& c : cases) {
        putDevice(++id);
        driver::Device* device = putDevice(++id);
        ASSERT_NE(nullptr, device) << c.name;
        auto* cmd = new Cmd();
        cmd->setProcessingState(Cmd::PS_Done);
        auto* command = new Command();
        command->setName("c");
        command->setMasterDoc(device);
        command->setCmd(cmd);
        device->getCommandTable().setCommand("c", command);
        driver->commit();
        router.clear();

        c.change(*device);
        driver->commit();
        EXPECT_FALSE(sentFor(id).empty()) << c.name;
        EXPECT_TRUE(sentFor(id - 1).empty()) << c.name;
        // Taken off the list: the next commit has nothing for it.
        router.clear();
        driver->commit();
        EXPECT_TRUE(sent().empty()) << c.name << ": " << sent().front();
    }
}

// A device whose commit does something else first.
class HookedDevice : public driver::Device {
public:
    std::function<void()> beforeCommit;
    void commit() override
    {
        if (beforeCommit) beforeCommit();
        driver::Device::commit();
    }
};

HookedDevice* addHooked(driver::Driver& drv, int id)
{
    auto* device = new HookedDevice();
    device->setDriver(&drv);
    device->setUri(base::Uri::getIdUri(id));
    drv.getDevices()[std::to_string(id)] = device;
    return device;
}

// A device removed by the commit of one before it in the same commit is skipped, not
// reached through a dangling pointer (the address sanitizer shows the fault).
TEST_F(CommitReachTest, ADeviceRemovedDuringTheCommitIsSkipped)
{
    HookedDevice* first = addHooked(*driver, 7);
    driver::Device* second = putDevice(8);
    ASSERT_NE(nullptr, second);
    first->beforeCommit = [&] { driver->deleteDevice(second); };
    first->setCfgChanged(true);
    second->getMetaChangeable()->setLabel("gone soon");
    driver->commit();
    EXPECT_EQ(nullptr, driver->getDevice(8));
    for (const std::string& line : sentFor(8)) EXPECT_EQ(0u, line.find("DELETE")) << line;
}

// A commit that fails halfway leaves the devices after it for the next commit.
TEST_F(CommitReachTest, DevicesAfterAFailedCommitWaitForTheNext)
{
    HookedDevice* failing = addHooked(*driver, 7);
    driver::Device* later = putDevice(8);
    ASSERT_NE(nullptr, later);
    bool fail = true;
    failing->beforeCommit = [&] {
        if (fail) throw std::runtime_error("refused");
    };
    failing->setCfgChanged(true);
    later->getMetaChangeable()->setLabel("L");
    EXPECT_THROW(driver->commit(), std::runtime_error);
    EXPECT_TRUE(sentFor(8).empty());
    fail = false;
    driver->commit();
    const std::vector<std::string> lines = sentFor(8);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("\"label\":\"L\"")) << lines[0];
}

} // namespace
