/*
 * Finds a program on disk and runs it within a single time budget. A run prepares the child's
 * descriptors, spawns it, drains its output through a pipe and then collects its exit status.
 * Reading comes before waiting, since a child blocked on a full pipe could not exit. The deadline
 * is fixed once before the spawn, so time spent reading shortens the time left for the exit.
 */
#include "OXA_driver/ChildCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kest {
namespace lon_driver {

namespace {

typedef std::chrono::steady_clock Clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    // A folder can carry the execute permission too, so the regular-file test is needed beside
    // access.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Reads the output until it ends or the deadline passes, keeping the first line. The rest
// is read too, so a talkative program never blocks on a full pipe. False at the deadline.
bool readOutput(int fd, Clock::time_point deadline, ChildCommand::Result& result)
{
    bool inFirstLine = true;
    char chunk[512];
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both end the output; what was gathered so far is kept.
        if (got <= 0) return true;
        for (ssize_t i = 0; i < got && inFirstLine; ++i) {
            if (chunk[i] == '\n') {
                inFirstLine = false;
            } else if (result.firstLine.size() < ChildCommand::maxLine) {
                result.firstLine += chunk[i];
            } else {
                // Set on the first character past the limit: 1023 characters followed by a line
                // end are not a cut line.
                result.lineCut = true;
                inFirstLine = false;
            }
        }
    }
}

// The exit status once it ended by itself before the deadline; -1 (and killed) otherwise.
int reap(pid_t pid, Clock::time_point deadline, bool& timedOut)
{
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A program ended by a signal gives -1 with timedOut still false, which tells it apart
        // from one killed here.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    timedOut = true;
    ::kill(pid, SIGKILL);
    // Waits for the killed child so that no zombie remains; a signal to this thread only restarts
    // the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

} // namespace

std::string ChildCommand::findProgram(const std::string& name)
{
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path) return std::string();
    const std::string folders(path);
    size_t from = 0;
    // With "/bin:/usr/bin" (13 characters) from goes 0, 5, 14, and 14 ends the loop.
    while (from <= folders.size()) {
        size_t end = folders.find(':', from);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(from, end - from);
        // An empty or relative entry would mean the working folder.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        from = end + 1;
    }
    return std::string();
}

ChildCommand::Result ChildCommand::run(const std::vector<std::string>& argv, bool readOutputToo, int timeoutMs)
{
    Result result;
    if (argv.empty()) return result;
    int pipeFds[2] = {-1, -1};
    if (readOutputToo && ::pipe2(pipeFds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (readOutputToo)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Actions run in the order added: closing from 3 up before the dup2 could close the pipe's
    // write end first.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the read side would never see end of file.
    if (readOutputToo) ::close(pipeFds[1]);
    if (spawnError != 0) {
        if (readOutputToo) ::close(pipeFds[0]);
        return result;
    }
    result.started = true;
    if (readOutputToo) {
        readOutput(pipeFds[0], deadline, result);
        ::close(pipeFds[0]);
    }
    // Needed even when reading hit the deadline: reap checks for an exit once before it kills.
    result.exitStatus = reap(pid, deadline, result.timedOut);
    return result;
}

} // namespace lon_driver
} // namespace kest
