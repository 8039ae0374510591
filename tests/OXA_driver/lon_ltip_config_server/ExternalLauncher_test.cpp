// The launcher of external commands: none runs on this system, so a run ends at once.

#include "OXA_driver/lon_ltip_config_server/EventMessage.h"
#include "OXA_driver/lon_ltip_config_server/ExternalLauncher.h"
#include "kest/base/Message.h"
#include "kest/base/MessageRouter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_ltip_config_server::Event;
using lon_ltip_config_server::EventMessage;
using lon_ltip_config_server::ExternalLauncher;

// Stands in for a real launcher and keeps what the base class hands out: output lines in lines,
// and the events that mark an end in completions.
class RecordingLauncher : public ExternalLauncher {
public:
    std::unique_ptr<Event> createEvent() override { return std::make_unique<Event>(0); }
    int parseLine(Event*, const std::string& line, bool) override
    {
        lines.push_back(line);
        return 0;
    }
    void postEvent(Event& event) override
    {
        // The mark is set before the copy is kept, so a test can tell that the event came through
        // this override.
        event.setValue(Event::key_address, "Done");
        completions.push_back(event);
    }

    std::vector<std::string> lines;
    std::vector<Event> completions;
};

class Sink : public base::MessageRouter {
public:
    bool send(base::Message* message) override
    {
        // On refusal the pointer is left alone and stays with the sender. Only an accepted message
        // passes to taken, which deletes it.
        if (!accept) return false;
        taken.emplace_back(message);
        return true;
    }
    bool accept = true;
    std::vector<std::unique_ptr<base::Message>> taken;
};

TEST(ExternalLauncherTest, ARunStartsNothingAndReportsItsEndAtOnce)
{
    RecordingLauncher launcher;
    // True before any run and false after stop(), so it does not tell whether a command is being
    // executed.
    EXPECT_TRUE(launcher.isRunning());
    launcher.run("./script/arpScan.sh", {"--ignoredups", "10.0.0.1-10.0.0.9"}, 0, 1);
    EXPECT_TRUE(launcher.lines.empty()) << "no output without a process";
    ASSERT_EQ(1u, launcher.completions.size()) << "whoever waits for the end is not left waiting";
    EXPECT_EQ("Done", launcher.completions[0].value(Event::key_address));
    EXPECT_EQ("./script/arpScan.sh", launcher.getCommand());
    EXPECT_EQ((std::vector<std::string>{"--ignoredups", "10.0.0.1-10.0.0.9"}), launcher.getArguments());
    // The second run uses no arguments and must report its end just like the first, without a
    // stop() in between.
    launcher.run("./script/arpScan.sh", {}, 0, 1);
    EXPECT_EQ(2u, launcher.completions.size()) << "every run ends";
    launcher.stop();
    EXPECT_FALSE(launcher.isRunning());
}

TEST(ExternalLauncherTest, AnEventTravelsAsACopyAndARefusedOneIsDeleted)
{
    Event event(0);
    event.m_u32Id = 7;
    event.setValue(Event::key_address, "10.0.0.7");
    event.setValue(Event::key_progress, "ignore");
    // A key that was never set reads as an empty string.
    EXPECT_EQ("", event.value("Other"));
    // With no router there is nowhere to send, and Post reports that by returning false.
    EXPECT_FALSE(EventMessage::Post(nullptr, event));
    Sink sink;
    ASSERT_TRUE(EventMessage::Post(&sink, event));
    event.setValue(Event::key_address, "changed later");
    ASSERT_EQ(1u, sink.taken.size());
    auto* message = dynamic_cast<EventMessage*>(sink.taken[0].get());
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(7u, message->m_u32Id);
    EXPECT_EQ("10.0.0.7", message->value(Event::key_address));
    EXPECT_EQ("ignore", message->value(Event::key_progress));
    sink.accept = false;
    // The sink did not take the message, so Post has to delete it. Only a build with a leak
    // checker notices if it doesn't.
    EXPECT_FALSE(EventMessage::Post(&sink, event)) << "and ASan sees no leak";
}

} // namespace
} // namespace testing
} // namespace kest
