#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace lon_ltip_config_server {

class Event;

// Runs an external command and hands its output to the subclass line by line, then reports
// the command's end. No external commands are run on this system: run takes the command,
// produces no lines and reports the end at once, so whoever waits for it is not left waiting.
class ExternalLauncher {
public:
    ExternalLauncher() = default;
    virtual ~ExternalLauncher();
    ExternalLauncher(const ExternalLauncher&) = delete;
    ExternalLauncher& operator=(const ExternalLauncher&) = delete;

    // A new event for one output line; the caller owns it.
    virtual std::unique_ptr<Event> createEvent() = 0;
    // One line of the command's output (error set: of its error output).
    virtual int parseLine(Event* event, const std::string& line, bool error) = 0;
    // The command has ended.
    virtual void postEvent(Event& event) = 0;
    // A further notification of the command; nothing by default.
    virtual void notify(int first, int second);

    // Launches the command with its arguments, each one item (no shell sees them).
    void run(const std::string& command, const std::vector<std::string>& arguments, int first, int second);
    void stop() { m_bRunning = false; }
    bool isRunning() const { return m_bRunning; }

    // What the last run was given.
    const std::string& getCommand() const { return m_strCommand; }
    const std::vector<std::string>& getArguments() const { return m_arguments; }
    int getRuns() const { return m_nRuns; }

private:
    std::vector<std::string> m_arguments;
    std::string m_strCommand;
    std::string m_strOutput;
    std::string m_strError;
    std::string m_strWorkingFolder;
    bool m_bRunning = true;
    int m_nRuns = 0;
};

} // namespace lon_ltip_config_server
} // namespace kest
