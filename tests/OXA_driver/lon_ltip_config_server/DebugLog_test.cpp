// The debug log over TCP. Whether it is on is decided once, by the marker file in the folder
// the process starts in; so each case starts this program again in a folder of its own, where
// the child runs only that case. The children take the ports 6820 to 6829 one at a time.

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include "kest/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// runChild sets this variable to the scenario's name, and g_childRegistered reads it at start. Its
// presence is what makes a process a child.
const char* const kChildVariable = "KEST_DEBUG_LOG_CHILD";
const int kPort = DebugLogStarter::DebugLog::BASE_PORT;

// ---- the children ---------------------------------------------------------------------

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A receive waits at most 5 seconds, so a line that never comes fails an expectation and does
    // not hang the child.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // A refused connection gives -1. childOff expects exactly that, and a LineReader built on
        // it reads only empty strings and closes nothing.
        return -1;
    }
    return fd;
}

// Reads up to n lines, each with its CR LF, every wait bounded.
class LineReader {
public:
    // Takes over the descriptor: the reader closes it, so the caller must not.
    explicit LineReader(int fd) : m_fd(fd) {}
    ~LineReader()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Gives one line with its CR LF, or an empty string on timeout, error or end of stream. A real
    // line is never empty, as it holds at least the CR LF.
    std::string next()
    {
        for (;;) {
            const size_t end = m_pending.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end + 2);
                m_pending.erase(0, end + 2);
                return line;
            }
            // One receive may bring half a line or many lines. The bytes are appended to
            // m_pending, and what follows the first CR LF waits there for the next call.
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return std::string();
            m_pending.append(chunk, static_cast<size_t>(n));
        }
    }
    void close()
    {
        ::close(m_fd);
        // Marks the descriptor as closed, so the destructor does not close a number that the
        // process may have given to another file since.
        m_fd = -1;
    }

private:
    int m_fd;
    std::string m_pending;
};

// The PID is that of the calling process, which fits because the child is both the log's server
// and its client.
std::string greeting(int port)
{
    return "Debug log at port " + std::to_string(port) + " (PID: " + std::to_string(::getpid()) + ")\r\n";
}

// "     12.345678 (0000-00-00T00:00:00Z) <pid:tid>" and the text.
std::regex lineOf(const std::string& text)
{
    // The text goes into the pattern as it is, so callers must escape characters such as brackets
    // and dots. The leading " *" allows for the padding before the seconds.
    return std::regex(" *[0-9]+\\.[0-9]{6} \\(0000-00-00T00:00:00Z\\) <" + std::to_string(::getpid()) +
                      ":[0-9]+>" + text + "\r\n");
}

void childOff()
{
    DebugLogStarter& log = DebugLogStarter::instance();
    EXPECT_FALSE(log.isOn());
    DebugLog(0, "nobody hears %d", 1);
    CS_TRACE(3, "nor this");
    // Checked channel by channel: no listener, no counted push in spite of the two calls above,
    // and a refused connection on the port itself.
    for (int c = 0; c < DebugLogStarter::CHANNELS; ++c) {
        EXPECT_FALSE(log.channel(c)->isListening());
        EXPECT_EQ(0u, log.channel(c)->statistics().pushes);
        const int fd = connectTo(kPort + c);
        EXPECT_LT(fd, 0) << "port " << kPort + c << " listens";
        if (fd >= 0) ::close(fd);
    }
}

void childOn()
{
    DebugLogStarter& log = DebugLogStarter::instance();
    ASSERT_TRUE(log.isOn());
    ASSERT_TRUE(log.channel(0)->isListening());
    // The name pads the PID with zeros to six digits: PID 1234 gives "PID001234Ltip0".
    EXPECT_EQ("/var/log/kest/debug/PID" + std::string(6 - std::to_string(::getpid()).size(), '0') +
                  std::to_string(::getpid()) + "Ltip0",
              log.channel(0)->name());
    // Nobody is connected yet. These lines must wait in their channel's queue and reach the first
    // client after the greeting.
    DebugLog(0, "first %s", "line");
    CS_TRACE(0, "second %d\n", 2);
    DebugLog(1, "on another channel");
    {
        LineReader client(connectTo(kPort));
        EXPECT_EQ(greeting(kPort), client.next());
        EXPECT_TRUE(std::regex_match(client.next(), lineOf("first line")));
        // One CR LF for a line that ended in a newline.
        const std::string second = client.next();
        // CS_TRACE puts the file, a four-digit line number and the function's signature before the
        // text. Renaming childOn or this source file therefore breaks the pattern.
        EXPECT_TRUE(std::regex_match(second, lineOf("\\[DebugLog_test\\.cpp [0-9]{4}\\]\\[void "
                                                    "\\{anonymous\\}::childOn\\(\\)\\]second 2")))
            << second;
        client.close();
    }
    // The first client has gone; the next one is taken and gets what came later.
    LineReader again(connectTo(kPort));
    // The line may be queued before or after the server takes the connection. In both cases the
    // greeting must come first.
    DebugLog(0, "later line");
    EXPECT_EQ(greeting(kPort), again.next());
    EXPECT_TRUE(std::regex_match(again.next(), lineOf("later line")));

    // Every channel has its port.
    LineReader last(connectTo(kPort + 9));
    EXPECT_EQ(greeting(kPort + 9), last.next());
    LineReader one(connectTo(kPort + 1));
    EXPECT_EQ(greeting(kPort + 1), one.next());
    EXPECT_TRUE(std::regex_match(one.next(), lineOf("on another channel")));

    // A client that resets its connection: sending to it must not end the process.
    {
        // The descriptor is kept by name for setsockopt below, while the reader still owns it and
        // closes it at the end of the block.
        const int fd = connectTo(kPort + 2);
        LineReader gone(fd);
        EXPECT_EQ(greeting(kPort + 2), gone.next());
        // Lingering for zero seconds turns the close into a reset instead of an orderly end, so
        // the server's next send can fail.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    for (int i = 0; i < 20; ++i) DebugLog(2, "into the void %d", i);
    // Gives the server time to send into the dead connection before a new client arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LineReader back(connectTo(kPort + 2));
    DebugLog(2, "still here");
    EXPECT_EQ(greeting(kPort + 2), back.next());
    std::string line;
    // Some of the 20 lines may still be queued and go to the new client, how many depends on
    // timing. They are skipped. An empty line, meaning timeout, ends the loop and fails the match
    // below.
    do {
        line = back.next();
    } while (!line.empty() && line.find("into the void") != std::string::npos);
    EXPECT_TRUE(std::regex_match(line, lineOf("still here"))) << line;
}

void childFull()
{
    DebugLogStarter::DebugLog& channel = *DebugLogStarter::instance().channel(0);
    ASSERT_TRUE(channel.isListening());
    for (int i = 0; i < 10001; ++i) DebugLog(0, "line %d", i);
    EXPECT_EQ(10000u, channel.queued());
    const auto counters = channel.statistics();
    EXPECT_EQ(10001u, counters.pushes);
    EXPECT_EQ(1u, counters.drops);
    LineReader client(connectTo(kPort));
    EXPECT_EQ(greeting(kPort), client.next());
    for (int i = 0; i < 10000; ++i) {
        const std::string line = client.next();
        ASSERT_NE(std::string::npos, line.find(">line " + std::to_string(i) + "\r\n")) << i << ": " << line;
    }
}

// The name serves three times: as the variable's value, as the test's name in the child and in the
// filter that runChild passes.
struct Scenario {
    const char* name;
    void (*run)();
};
const Scenario kScenarios[] = {{"Off", childOff}, {"On", childOn}, {"Full", childFull}};

// Wraps a plain function as a test, because RegisterTest needs a factory that returns a Test
// object.
class ChildCase : public ::testing::Test {
public:
    explicit ChildCase(void (*run)()) : m_run(run) {}
    void TestBody() override { m_run(); }

private:
    void (*m_run)();
};

// In a child, only its case is registered; the tests below are not run there.
const bool g_childRegistered = [] {
    // This runs while the program's globals are initialised, hence before RUN_ALL_TESTS, after
    // which no test may be registered.
    const char* wanted = std::getenv(kChildVariable);
    if (wanted == nullptr) return false;
    for (const Scenario& s : kScenarios)
        if (std::string(wanted) == s.name)
            ::testing::RegisterTest("DebugLogChild", s.name, nullptr, nullptr, __FILE__, __LINE__,
                                    [run = s.run]() -> ::testing::Test* { return new ChildCase(run); });
    return true;
}();

// ---- the cases --------------------------------------------------------------------------

// Holds the debug-log ports for this process, against every other test program on the host.
class PortsLock {
public:
    // O_CLOEXEC matters for the lock: an flock belongs to the open file, so a descriptor inherited
    // by the child would keep it held after this process closed its own.
    PortsLock() : m_fd(::open("/tmp/kest-debug-log-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666))
    {
        // Waits until any other holder is done. Closing the descriptor in the destructor releases
        // the lock.
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~PortsLock()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd;
};

// Runs the scenario in a child started in a folder of its own; its exit status, and what
// it wrote in output.
int runChild(const std::string& scenario, bool marker, std::string& output)
{
    // Declared first and so released last, when the child has ended and its folder is gone.
    PortsLock ports;
    kest::testing::TempDir folder("kest_debuglog");
    // The file is empty; that it exists is what counts.
    if (marker) folder.write("UseDebugLog", "");
    const std::string outFile = folder.file("out.txt");
    // The path leads to the running program itself, so the child is the same test binary. The
    // filter picks the one test that the child registers.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=DebugLogChild." + scenario};
    std::vector<char*> argv;
    // argv and envp only point into the strings of args and env, so neither vector may change from
    // here until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {std::string(kChildVariable) + "=" + scenario};
    // An inherited value is left out, as two entries of the same name would leave it open which
    // one the child sees.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind(kChildVariable, 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder is changed in the child only; this process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error joins standard output, so the log's messages and the test results land in one
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // Polls every 5 ms instead of blocking, so that a hanging child can be killed after 60
    // seconds.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A killed child gives 128 plus the signal, as shells do: SIGKILL, number 9, gives 137. It
    // can't be mistaken for the success value 0.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Runs the child's case and gives what it wrote; the case must have passed there.
std::string passesInAChild(const std::string& scenario, bool marker)
{
    std::string output;
    EXPECT_EQ(0, runChild(scenario, marker, output)) << output;
    // The exit status alone is not enough, since a filter that matches no test can also end with
    // 0. The OK line proves that the case ran.
    EXPECT_NE(std::string::npos, output.find("[       OK ] DebugLogChild." + scenario)) << output;
    return output;
}

TEST(DebugLog, WithoutTheMarkerNothingIsQueuedAndNoPortListens)
{
    // A child must not start children of its own, even if it is run without the filter.
    if (g_childRegistered) GTEST_SKIP();
    const std::string output = passesInAChild("Off", false);
    EXPECT_EQ(std::string::npos, output.find("listen on port")) << output;
}

TEST(DebugLog, ClientsGetTheGreetingThenTheLinesOldestFirst)
{
    if (g_childRegistered) GTEST_SKIP();
    const std::string output = passesInAChild("On", true);
    // The newline is part of the searched text, so a longer port number would not match.
    EXPECT_NE(std::string::npos, output.find("listen on port 6820\n")) << output;
    EXPECT_NE(std::string::npos, output.find("listen on port 6829\n")) << output;
    EXPECT_NE(std::string::npos, output.find("accept connection at port 6820\n")) << output;
}

TEST(DebugLog, WithoutAClientTheFirst10000LinesWait)
{
    if (g_childRegistered) GTEST_SKIP();
    passesInAChild("Full", true);
}

} // namespace
