// Where the stack finds its description when nobody loads one: the file named
// by LONSTACK_NET, else lonstack.json in its persistence folder. It is read on
// first use, once per process, so each case runs in a child of its own; so
// does the reader the program installs.
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Install.h"
#include "platform/lonstack/sim/Network.h"

#include "kest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

using lonstack::sim::Network;

// The interface and node names are the markers by which a child tells which file was read. Both
// are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
std::string description(const std::string& interfaceName, const std::string& node)
{
    return R"({"segments": {"tp1": {}}, "interfaces": {")" + interfaceName +
           R"(": {"segment": "tp1"}}, "nodes": [{"name": ")" + node +
           R"(", "neuronId": "0E0000000001", "programId": "9000010203040506", "attach": {"segment": "tp1"}}]})";
}

// The report callback is a lambda without captures and cannot reach a local string, hence this one
// behind a function. Only a child installs the callback, so each child starts with no text.
std::string& reports()
{
    static std::string text;
    return text;
}

TEST(DefaultDescriptionTest, theEnvironmentNamesTheFileElseThePersistenceFolderHoldsIt)
{
    // In this style the child starts the test binary anew and runs this test up to its own
    // EXPECT_EXIT. It therefore inherits no description already read and no threads, but it
    // repeats the setup below and works on files of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const kest::testing::TempDir temp("lonsim_default");
    const std::string fromEnv = temp.write("env.json", description("FROMENV", "envNode"));
    const std::string bad = temp.write("bad.json", R"({"nodes": 5})");
    const std::string folder = temp.file("persist");
    const std::string empty = temp.file("empty");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    temp.write("persist/lonstack.json", description("FROMFOLDER", "folderNode"));
    // Sets the mode explicitly, whatever the umask was, so that file permissions play no part in
    // which description is taken.
    for (const std::string& path : {fromEnv, bad, folder + "/lonstack.json"}) chmod(path.c_str(), 0600);

    // env borrows from strings declared above, which outlive the table. reported must not be null,
    // because it goes straight to std::string::find.
    struct Case {
        const char* name;
        const char* env; // null: unset
        std::string persist;
        const char* interfaceName; // null: none of them
        const char* node;
        const char* reported;
        bool install = true;
    };
    const Case cases[] = {
        {"environment first", fromEnv.c_str(), folder, "FROMENV", "envNode", ""},
        {"an empty variable counts as unset", "", folder, "FROMFOLDER", "folderNode", ""},
        {"the folder without a variable", nullptr, folder, "FROMFOLDER", "folderNode", ""},
        {"no file at all", nullptr, empty, nullptr, nullptr, ""},
        {"a bad file is refused and said", bad.c_str(), folder, nullptr, nullptr, "not used"},
        {"without the reader the file is not read, and that is said", fromEnv.c_str(), folder, nullptr, nullptr,
         "not used: no reader of network descriptions is installed", false},
    };
    for (const Case& c : cases) {
        // Expectations failing in a child would not reach the parent, so the body gathers
        // everything in ok and reports it by exit code. The variable, the reader, the callback and
        // the folder are set before the first lookup, as that lookup reads the description.
        // std::_Exit runs no destructors, which is why the network is stopped and stderr flushed
        // by hand.
        EXPECT_EXIT(
            {
                if (c.env != nullptr)
                    setenv("LONSTACK_NET", c.env, 1);
                else
                    unsetenv("LONSTACK_NET");
                if (c.install) lonstack::sim::install();
                lonstack::vxlSetReportEventLevel(2);
                lonstack::vxlSetReportCallback([](const char* text) { reports() += text; });
                lonstack::LtPlatform::setPersistPath(c.persist.c_str());
                bool ok = true;
                for (const char* name : {"FROMENV", "FROMFOLDER"}) {
                    // Both names are looked up in each case: with the environment file in force
                    // FROMENV must be found and FROMFOLDER must not, so reading the wrong file, or
                    // both, fails.
                    const bool expected = c.interfaceName != nullptr && std::string(name) == c.interfaceName;
                    ok = ok && (lonstack::LtNetworkDescription::findInterface(name) != nullptr) == expected;
                }
                for (const char* node : {"envNode", "folderNode"}) {
                    // The interface shows that the description was read; the node shows that the
                    // process-wide network took it over as well.
                    const bool expected = c.node != nullptr && std::string(node) == c.node;
                    ok = ok && (Network::processNetwork().node(node) != nullptr) == expected;
                }
                ok = ok && reports().find(c.reported) != std::string::npos;
                // A channel of a named interface says why it does not open.
                if (!c.install) {
                    // FROMENV stands in the file the variable names, but without a reader that
                    // file has no effect, so the channel ends with the same error as for an
                    // unknown interface.
                    lonstack::LtLtLogicalChannel channel("FROMENV", nullptr, nullptr, 1, false);
                    ok = ok && channel.getStartError() == lonstack::LT_NO_INTERFACE &&
                         reports().find("interface FROMENV not opened") != std::string::npos;
                }
                std::fprintf(stderr, "reports: %s\n", reports().c_str());
                lonstack::vxlSetReportCallback(nullptr);
                Network::processNetwork().stop();
                std::fflush(stderr);
                std::_Exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(DefaultDescriptionTest, anIp70ChannelOpenedFirstReadsTheDescriptionOfItsSegment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const kest::testing::TempDir temp("lonsim_default");
    // The segment's name is the channel name and the address given to the channel below, joined by
    // a colon. The two must agree, or the channel would not be on the segment that d9 is attached
    // to.
    const std::string path = temp.write(
        "ip70.json", R"({"segments": {"ip70:10.0.0.2": {}}, "nodes": [{"name": "d9", "neuronId": "0E0000000009",)"
                     R"( "programId": "9000010203040509", "attach": {"segment": "ip70:10.0.0.2"}}]})");
    chmod(path.c_str(), 0600);
    // Constructing the channel is the first use here and has to trigger the reading by itself.
    // Finding d9 afterwards proves that the file was read and its node taken over.
    EXPECT_EXIT(
        {
            setenv("LONSTACK_NET", path.c_str(), 1);
            lonstack::sim::install();
            // No native interface is opened before it.
            lonstack::LtLtLogicalChannel channel("ip70", "10.0.0.2", 0x8000, nullptr);
            const bool ok = channel.getStartError() == lonstack::LT_NO_ERROR && Network::processNetwork().node("d9") != nullptr;
            Network::processNetwork().stop();
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
