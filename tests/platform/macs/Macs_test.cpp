// The Neuron-ID allocator macs: its state file, its answers and exit codes, and runs at once.

#include "platform/macs/MacsStore.h"

#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Checks the allocator at three levels: the text format and the choice of the next ID through
// direct calls, the command line through macs::run in this process, and the built program through
// spawned children. The run tests work on a state file in a temporary folder, and each result
// comes back as an Outcome holding exit code, output and error output. MacsProcess starts its
// child on construction and collects it in finish, so many children can be under way together. The
// last test relies on that to have concurrent runs compete for one state file.
extern char** environ;

namespace {

using kest::testing::TempDir;

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    // Stays -1 when a child could not be started or did not exit normally, which no expected code
    // here matches.
    int code = -1;
    std::string out;
    std::string err;
};

Outcome runInProcess(const std::vector<std::string>& args, const std::string& state)
{
    std::ostringstream out;
    std::ostringstream err;
    Outcome o;
    o.code = macs::run(args, state, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

TEST(MacsState, LinesReadBackAsWritten)
{
    const macs::Reservations reservations{{3, 0x020000000001ull}, {-4, 0x020000000002ull}, {70000, 0x02ABCDEF0123ull}};
    const std::string text = macs::formatState(reservations);
    EXPECT_EQ("-4 020000000002\n3 020000000001\n70000 02ABCDEF0123\n", text);
    macs::Reservations read;
    std::string error;
    ASSERT_TRUE(macs::parseState(text, read, error)) << error;
    EXPECT_EQ(reservations, read);
    // The last line may lack its end; lower-case digits are taken.
    ASSERT_TRUE(macs::parseState("5 02000000000a", read, error)) << error;
    EXPECT_EQ(0x02000000000Aull, read.at(5));
    // The same map still holds number 5 from the parse before, so finding it empty shows that
    // parsing replaces old content rather than adding to it.
    EXPECT_TRUE(macs::parseState("", read, error));
    EXPECT_TRUE(read.empty());
}

TEST(MacsState, DamagedFilesNameTheirLine)
{
    // Each text breaks one rule, among them a short ID, an empty line, a doubled or trailing
    // space, an ID outside the 02 range and a number too large. In the last two a number or an ID
    // occurs twice, and the error names the second occurrence.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"3 020000000001\n4 02000000001\n", "line 2 "},
        {"3 020000000001\n\n", "line 2 "},
        {"3  020000000001\n", "line 1 "},
        {"x 020000000001\n", "line 1 "},
        {"3 020000000001 \n", "line 1 "},
        {"3 02000000000G\n", "line 1 "},
        {"3 FE1234567800\n", "line 1 "},
        {"3 000000000000\n", "line 1 "},
        {"99999999999 020000000001\n", "line 1 "},
        {"3 020000000001\n3 020000000002\n", "line 2 "},
        {"3 020000000001\n4 020000000001\n", "line 2 "},
    };
    for (const auto& c : cases) {
        macs::Reservations read;
        std::string error;
        EXPECT_FALSE(macs::parseState(c.text, read, error)) << c.text;
        EXPECT_EQ(0u, error.find(c.line)) << c.text << ": " << error;
    }
}

TEST(MacsState, IdsCountUpAndGapsAreFilled)
{
    uint64_t id = 0;
    ASSERT_TRUE(macs::nextFreeId({}, id));
    EXPECT_EQ("02:00:00:00:00:01", macs::idText(id));
    ASSERT_TRUE(macs::nextFreeId({{1, 0x020000000001ull}, {2, 0x020000000002ull}}, id));
    EXPECT_EQ(0x020000000003ull, id);
    // With 1 and 3 taken the answer is 2: the lowest gap goes before any ID above the highest one
    // in use.
    ASSERT_TRUE(macs::nextFreeId({{1, 0x020000000001ull}, {2, 0x020000000003ull}}, id));
    EXPECT_EQ(0x020000000002ull, id);
    EXPECT_EQ("02:FF:FF:FF:FF:FF", macs::idText(macs::kLastId));
}

class MacsRun : public ::testing::Test {
protected:
    TempDir folder{"macs_test"};
    // Built from folder, so it must be declared after it.
    const std::string state = folder.file("macs.state");
};

TEST_F(MacsRun, ReservesOncePerNumberAndReleases)
{
    // The steps share one state file and depend on their order. Releasing 3 frees ID 01, which 9
    // then receives, while 7 keeps 02 throughout. Releasing a number that holds nothing still
    // succeeds, silently.
    const struct {
        std::vector<std::string> args;
        const char* out;
    } steps[] = {
        {{"-g", "3"}, "02:00:00:00:00:01\n"}, {{"-g", "3"}, "02:00:00:00:00:01\n"},
        {{"-g", "7"}, "02:00:00:00:00:02\n"}, {{"-d", "3"}, ""},
        {{"-d", "3"}, ""},                    {{"-d", "12"}, ""},
        {{"-g", "9"}, "02:00:00:00:00:01\n"}, {{"-g", "7"}, "02:00:00:00:00:02\n"},
    };
    for (const auto& step : steps) {
        const Outcome o = runInProcess(step.args, state);
        EXPECT_EQ(0, o.code) << step.args[0] << " " << step.args[1];
        EXPECT_EQ(step.out, o.out) << step.args[0] << " " << step.args[1];
        EXPECT_EQ("", o.err);
    }
    EXPECT_EQ("7 020000000002\n9 020000000001\n", readAll(state));
    struct stat info;
    ASSERT_EQ(0, ::stat(state.c_str(), &info));
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(MacsRun, BadUsageSaysSoOnItsErrorOutputOnly)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-g"}, {"-g", "3", "4"}, {"-x", "3"}, {"-g", "three"}, {"-g", "3x"}, {"-g", ""}, {"3", "-g"},
        {"-g", "99999999999"},
    };
    for (const auto& args : cases) {
        const Outcome o = runInProcess(args, state);
        EXPECT_EQ(2, o.code);
        EXPECT_EQ("", o.out);
        EXPECT_EQ(0u, o.err.find("usage: macs -g")) << o.err;
    }
    // Nothing was written.
    EXPECT_NE(0, ::access(state.c_str(), F_OK));
}

TEST_F(MacsRun, ADamagedStateFileIsRefusedAndLeftAlone)
{
    const std::string damaged = "3 020000000001\n4 banana\n";
    std::ofstream(state, std::ios::binary) << damaged;
    for (const char* option : {"-g", "-d"}) {
        const Outcome o = runInProcess({option, "3"}, state);
        EXPECT_EQ(1, o.code);
        EXPECT_EQ("", o.out);
        EXPECT_NE(std::string::npos, o.err.find("line 2")) << o.err;
        EXPECT_EQ(damaged, readAll(state));
    }
}

// The program with MACS_STATE set for it; its output and error output.
class MacsProcess {
public:
    MacsProcess(const std::vector<std::string>& args, const std::string& state)
    {
        int out[2];
        int err[2];
        // Close-on-exec keeps these descriptors out of the spawned programs; the copies that dup2
        // makes as 1 and 2 stay open in the child.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // An inherited MACS_STATE is left out so that the child sees a single entry, the one added
        // below.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("MACS_STATE=", 0) != 0) env.emplace_back(*e);
        env.push_back("MACS_STATE=" + state);
        std::vector<char*> envp;
        // Pointers are taken only once env is complete, because growing the vector could move the
        // strings they point into. The same holds for all and argv.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> all{KEST_MACS_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // With the parent's write ends closed, reading here meets end of file once the child's own
        // are gone.
        _out = out[0];
        _err = err[0];
    }
    // Waits for the end.
    Outcome finish()
    {
        // Call this once per object, as it closes both pipes and reaps the child. The pipes are
        // read before waitpid because a child blocked on a full pipe would never exit.
        Outcome o;
        o.out = drain(_out);
        o.err = drain(_err);
        int status = 0;
        if (_pid > 0 && ::waitpid(_pid, &status, 0) == _pid && WIFEXITED(status)) o.code = WEXITSTATUS(status);
        return o;
    }

private:
    static std::string drain(int fd)
    {
        std::string text;
        char chunk[256];
        ssize_t got = 0;
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
        ::close(fd);
        return text;
    }
    pid_t _pid = -1;
    int _out = -1;
    int _err = -1;
};

TEST_F(MacsRun, TheProgramAnswersOnItsOutputAndByItsExitCode)
{
    Outcome o = MacsProcess({"-g", "3"}, state).finish();
    EXPECT_EQ(0, o.code);
    EXPECT_EQ("02:00:00:00:00:01\n", o.out);
    o = MacsProcess({"-g"}, state).finish();
    EXPECT_EQ(2, o.code);
    EXPECT_EQ("", o.out);
    EXPECT_NE("", o.err);
}

TEST_F(MacsRun, RunsAtOnceLoseNothing)
{
    constexpr int kRuns = 24;
    std::vector<std::unique_ptr<MacsProcess>> runs;
    // All children are started before the first is waited for, so that their runs can overlap.
    for (int n = 1; n <= kRuns; ++n) runs.emplace_back(new MacsProcess({"-g", std::to_string(n)}, state));
    std::set<std::string> ids;
    for (auto& run : runs) {
        const Outcome o = run->finish();
        EXPECT_EQ(0, o.code) << o.err;
        ids.insert(o.out);
    }
    // Two runs given the same ID would collapse into one set entry and make the count fall short
    // of 24.
    EXPECT_EQ(static_cast<size_t>(kRuns), ids.size());
    macs::Reservations stored;
    std::string error;
    ASSERT_TRUE(macs::parseState(readAll(state), stored, error)) << error;
    // A run that overwrote another's reservation would leave fewer entries here, even if all the
    // printed IDs differed.
    EXPECT_EQ(static_cast<size_t>(kRuns), stored.size());
    // Every answer is what the file keeps for its number.
    for (int n = 1; n <= kRuns; ++n) EXPECT_EQ(1u, ids.count(macs::idText(stored.at(n)) + "\n")) << n;
}

} // namespace
