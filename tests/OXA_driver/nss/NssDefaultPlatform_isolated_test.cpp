// The process's reader over the database file: NSS_DATABASE, else nss.json in the driver's
// database folder. Own process: the environment changes and the process's platform is made once.
#include "OXA_driver/nss/NssReaderTestSupport.h"

#include "kest/TempDir.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace nss_test;

namespace {

// An empty variable counts the same as a missing one. In both cases the path is the folder text
// with nss.json appended, so the folder is passed with its trailing slash.
TEST(NssDefaultPlatform, TheFileIsNamedByTheEnvironmentElseTheFolder)
{
    ASSERT_EQ(0, ::setenv("NSS_DATABASE", "/data/net.json", 1));
    EXPECT_EQ("/data/net.json", nss::NssStandIn::databasePath("/var/db/"));
    ASSERT_EQ(0, ::setenv("NSS_DATABASE", "", 1));
    EXPECT_EQ("/var/db/nss.json", nss::NssStandIn::databasePath("/var/db/"));
    ASSERT_EQ(0, ::unsetenv("NSS_DATABASE"));
    EXPECT_EQ("/var/db/nss.json", nss::NssStandIn::databasePath("/var/db/"));
}

TEST(NssDefaultPlatform, TheReaderOfTheProcessReadsTheFolderFile)
{
    // The environment belongs to the process, so a value left by another test would send the
    // reader to a different file.
    ASSERT_EQ(0, ::unsetenv("NSS_DATABASE"));
    kest::testing::TempDir dir("nssdb");
    const std::string path = dir.write("nss.json", kExampleJson);
    // The file holds authentication keys, such as the one checked at the end, and is left readable
    // and writable by its owner alone.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    // The folder is set before the reader is fetched and initialised, so that the file just
    // written is the one it finds.
    NssDbManager::setDatabaseFolder(dir.path() + "/");

    Recorder recorder;
    NssDbManager* reader = NssDbManager::getInstance(&recorder);
    recorder.attach(*reader);
    kest::testing::LogCapture log(kest::base::Logger::INFO);
    EXPECT_EQ(NssDbManager::INIT_DONE, reader->init());
    reader->getNetworks("Office");
    const std::string text = log.text();
    EXPECT_FALSE(contains(text, "not used")) << text;
    EXPECT_TRUE(contains(text, "]Successfully loaded the ldrf Catalog\n")) << text;
    // The example's fault ends Office at its second channel's devices.
    EXPECT_TRUE(contains(text, "]COM exception: 80004003\n")) << text;
    // The order shows the walk: a channel is reported first, then its devices and routers. The
    // fault strikes after TP2 was reported, so nothing below TP2 and no subsystem follows.
    EXPECT_EQ((std::vector<std::string>{"network Office", "channel TP1", "device d10", "router R7", "channel TP2"}),
              recorder.events);
    EXPECT_EQ("0123456789AB", recorder.devices.at(0).authenticationKey);
}

TEST(NssDefaultPlatform, WithoutAFileTheReaderFindsNoObjectServer)
{
    ASSERT_EQ(0, ::setenv("NSS_DATABASE", "/nonexistent/nss.json", 1));
    Recorder recorder;
    NssDbManager* reader = NssDbManager::getInstance(&recorder);
    recorder.attach(*reader);
    kest::testing::LogCapture log(kest::base::Logger::INFO);
    EXPECT_EQ(NssDbManager::INIT_FAILED, reader->init());
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "NSS database not used: /nonexistent/nss.json: cannot read the file")) << text;
    EXPECT_TRUE(contains(text, "]LCA not found. Ret = 80040154\n")) << text;
    // A failed init must leave a reader that can still be called: the walk then hands nothing to
    // the callbacks.
    reader->getNetworks(nullptr);
    EXPECT_TRUE(recorder.events.empty());
}

} // namespace
