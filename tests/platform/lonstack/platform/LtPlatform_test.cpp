/*
 * Tests the persistence folder and its files, the registry of unique ids and the host address, and
 * the report callback with its level. The folder tests work on real files in a temporary folder
 * and read the permissions back with stat(). Persist path, ids, host address, callback and level
 * are process-wide, so they are reset or cleared when a test is done with them. The last test runs
 * three threads against the callback, in an order kept by atomics.
 */
#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/LtReport.h"

#include "platform/lonstack/LonStackTestUtil.h"
#include "kest/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lonstack;

namespace {

class LtPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char pattern[] = "/tmp/lonstack_platform_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _root = pattern;
    }
    void TearDown() override
    {
        LtPlatform::setPersistPath("");
        std::string command = "rm -rf '" + _root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string _root;
};

TEST_F(LtPlatformTest, persistFolderIsMadePrivateOnFirstUseAndFilesAreNamedByIndex)
{
    // Neither db nor ltConfig exists yet, so ensurePersistPath() has to make both levels.
    const std::string folder = _root + "/db/ltConfig";
    LtPlatform::setPersistPath(folder.c_str());
    EXPECT_EQ(LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, 3), folder + "/IMG3.dat");
    EXPECT_EQ(LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, 0), folder + "/LTIP_routerConfig0.dat");
    EXPECT_EQ(LtPlatform::getPersistFile(LtPlatform::NODEDEF_FILE, 12), folder + "/nodedef12.dat");
    ASSERT_TRUE(LtPlatform::ensurePersistPath());
    struct stat info{};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LtPlatformTest, anExistingFolderOpenToOthersIsMadePrivateWithOneReport)
{
    const std::string folder = _root + "/open";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // mkdir() applies the umask to its mode and chmod() does not, so this makes sure that the
    // folder really is 0755.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    lonstack_test::ReportLog::instance().install();
    LtPlatform::setPersistPath(folder.c_str());
    ASSERT_TRUE(LtPlatform::ensurePersistPath());
    struct stat info{};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The second call finds mode 0700 and has nothing to report, so the log still holds one line.
    ASSERT_TRUE(LtPlatform::ensurePersistPath());
    EXPECT_EQ(lonstack_test::ReportLog::instance().count("Urgent: persistence folder " + folder +
                                                        " was open to others (mode 755): made private"),
              1);
    EXPECT_EQ(lonstack_test::ReportLog::instance().lines().size(), 1u) << "a private folder is not reported";
    lonstack_test::ReportLog::instance().remove();
}

TEST_F(LtPlatformTest, aTemporaryFileLeftBehindIsNeitherReusedNorTrusted)
{
    LtPlatform::setPersistPath(_root.c_str());
    const std::string path = LtPlatform::getPersistFile(LtPlatform::ROUTER_CONFIG_FILE, 1);
    // A file of the old temporary name, open to everyone, as a crash or
    // another user could leave it.
    const std::string stale = path + ".tmp";
    const int fd = open(stale.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    ASSERT_TRUE(LtPlatform::writeFileAtomic(path, {9, 9}));
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The new file is 0600 although the stale one is 0666, so it did not take over that file or
    // its mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(stale.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0) << "the stale file was not written to";
    // Nothing of the write is left behind but the file itself and the stale one.
    DIR* dir = opendir(_root.c_str());
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (dirent* entry = readdir(dir)) entries += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    EXPECT_EQ(entries, 2);
}

TEST_F(LtPlatformTest, filesAreWrittenWholeWithOwnerOnlyAccess)
{
    LtPlatform::setPersistPath(_root.c_str());
    const std::string path = LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, 1);
    EXPECT_FALSE(LtIpFileExists(path.c_str()));
    // The 0 and the 255 after it could be lost if the content were handled as text.
    const std::vector<byte> data = {1, 2, 3, 0, 255};
    ASSERT_TRUE(LtPlatform::writeFileAtomic(path, data));
    EXPECT_TRUE(LtIpFileExists(path.c_str()));
    EXPECT_FALSE(LtIpFileExists((path + ".tmp").c_str()));
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<byte> back;
    ASSERT_TRUE(LtPlatform::readFile(path, back));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(LtIpDeleteFile(path.c_str()));
    EXPECT_FALSE(LtIpDeleteFile(path.c_str()));
    EXPECT_FALSE(LtPlatform::readFile(path, back));
    EXPECT_FALSE(LtPlatform::writeFileAtomic(_root + "/missing/folder/file", data));
    EXPECT_FALSE(LtIpFileExists(_root.c_str())); // a folder is not a file
}

TEST(LtPlatformRegistryTest, uniqueIdsAreKeptPerIndex)
{
    LtUniqueId id;
    id.set(0x010203040506);
    LtPlatform::setUniqueId(id, 7);
    LtUniqueId out;
    ASSERT_TRUE(LtPlatform::getUniqueId(7, out));
    EXPECT_EQ(out, id);
    EXPECT_FALSE(LtPlatform::getUniqueId(8, out));
    LtPlatform::clearUniqueId(7);
    EXPECT_FALSE(LtPlatform::getUniqueId(7, out));
}

TEST(LtPlatformRegistryTest, hostAddressCanBeSetAndIsShownDotted)
{
    LtPlatform::setLocalAddress(0x7F00000A);
    char text[16];
    // 0x7F00000A is read from the high byte down: 127, 0, 0, 10. The longest dotted address has 15
    // characters, so 16 hold it with its terminator.
    vxsAddrDotted(text);
    EXPECT_STREQ(text, "127.0.0.10");
    LtPlatform::setLocalAddress(0);
    EXPECT_EQ(vxsAddrGetAddr("192.168.1.10"), 0xC0A8010Au);
    EXPECT_EQ(vxsAddrGetAddr("not an address"), 0u);
    EXPECT_EQ(vxsAddrGetAddr(nullptr), 0u);
}

// The callback is a plain function without a context argument, so it reaches its list through this
// static. The list outlasts a test and is cleared at the start.
std::vector<std::string>& received()
{
    static std::vector<std::string> texts;
    return texts;
}

void collect(const char* text) { received().push_back(text); }

TEST(LtReportTest, levelOnePassesOnlyUrgentReportsAndRemovingTheCallbackStopsThem)
{
    received().clear();
    vxlSetReportCallback(collect);
    // At level 1 the report for index 3 is dropped and the Urgent one passes; at level 2 the
    // report for index 4 passes too. Without a callback even an Urgent one goes nowhere.
    vxlSetReportEventLevel(1);
    vxlReportEvent("persistence lost for index %d", 3);
    vxlReportEvent("Urgent: interface %s link down", "LON1");
    vxlSetReportEventLevel(2);
    vxlReportEvent("persistence lost for index %d", 4);
    vxlSetReportCallback(nullptr);
    vxlReportEvent("Urgent: reboot requested by CS");
    vxlSetReportEventLevel(1);
    EXPECT_EQ(received(), (std::vector<std::string>{"Urgent: interface LON1 link down", "persistence lost for index 4"}));
}

struct BlockingReceiver {
    std::atomic<int> calls{0};
    std::atomic<bool> holdFirst{true};
    std::atomic<bool> inFirst{false};
};

BlockingReceiver& blocking()
{
    static BlockingReceiver receiver;
    return receiver;
}

void blockFirst(const char*)
{
    BlockingReceiver& r = blocking();
    // fetch_add returns the old count, so exactly one caller sees 0 and waits until holdFirst is
    // cleared; later callers return at once.
    if (r.calls.fetch_add(1) == 0) {
        r.inFirst = true;
        while (r.holdFirst.load()) std::this_thread::yield();
    }
}

TEST(LtReportTest, theReceiverRunsUnderNoLockAndRemovingItWaitsForCallsInFlight)
{
    BlockingReceiver& r = blocking();
    // Level 2 is needed because the texts here do not start with Urgent.
    vxlSetReportEventLevel(2);
    vxlSetReportCallback(blockFirst);
    std::thread first([] { vxlReportEvent("first"); });
    // The second thread may start only after this, or its report could be the one that is held.
    ASSERT_TRUE(kest::testing::eventually([&] { return r.inFirst.load(); }));
    // A report of another thread is delivered while the first one runs.
    std::thread second([] { vxlReportEvent("second"); });
    EXPECT_TRUE(kest::testing::eventually([&] { return r.calls.load() == 2; })) << "a lock is held across the call";
    // Removing the receiver waits for the call still running in it.
    std::atomic<bool> heldWhenRemoved{true};
    std::thread remover([&] {
        vxlSetReportCallback(nullptr);
        heldWhenRemoved = r.holdFirst.load();
    });
    // The first call is released only once the remover is known to wait. Released earlier, the
    // removal might find nothing in flight and the test would show nothing.
    EXPECT_TRUE(kest::testing::eventually([] { return vxlReportReplacementsWaiting() == 1; }));
    r.holdFirst = false;
    second.join();
    remover.join();
    first.join();
    EXPECT_FALSE(heldWhenRemoved.load()) << "removal returned while a call ran";
    vxlReportEvent("after");
    EXPECT_EQ(r.calls.load(), 2);
    vxlSetReportEventLevel(1);
}

} // namespace
