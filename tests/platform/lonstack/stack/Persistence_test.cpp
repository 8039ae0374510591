// A node's tables across restarts: the image file, its damage, and the
// dynamic variables of the node-definition file.
#include "platform/lonstack/engine/LtPersistFile.h"
#include "platform/lonstack/engine/NodeTables.h"
#include "platform/lonstack/stack/StackTestHost.h"

#include <sys/stat.h>

using namespace lonstack_test;

namespace {

// Checks what a node keeps across a restart and when it must start afresh. The PersistenceTest
// cases start a node at index 5, change its tables, destroy it and start another at the same
// index, which reads the files the first one left. An image is written once the manual clock has
// passed the quiet delay, or at destruction if a change is still pending. The last two tests use
// no node: they take the record file and the table image through build and parse directly.
class PersistenceTest : public StackFixture {
protected:
    void SetUp() override
    {
        StackFixture::SetUp();
        _channel.reset(new LtLtLogicalChannel("LON1", nullptr, nullptr, 1, false));
        // ReportLog is one shared instance, so TearDown has to remove what is installed here, or
        // it would stay in place for later tests.
        ReportLog::instance().install();
    }
    void TearDown() override
    {
        ReportLog::instance().remove();
        _channel.reset();
        StackFixture::TearDown();
    }

    // The program ID is a parameter so that a test can restart under another one. The check is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<TestApp> startNode(const std::string& programId = "9000010203040506")
    {
        std::unique_ptr<TestApp> app(new TestApp("node", _channel.get()));
        EXPECT_EQ(app->start(5, programId, 2, 15, 1, 10, 2), LT_NO_ERROR);
        return app;
    }
    // The 5 must match the index startNode passes to start; otherwise the tests would look at
    // another node's file.
    std::string imagePath() { return LtPlatform::getPersistFile(LtPlatform::IMAGE_FILE, 5); }

    // Nodes hold a raw pointer to this channel. The tests keep them as locals, which are destroyed
    // before TearDown releases it.
    std::unique_ptr<LtLtLogicalChannel> _channel;
};

TEST_F(PersistenceTest, tablesSurviveARestart)
{
    {
        // The inner scope matters: the node must be destroyed, and its pending changes written,
        // before a second one starts at the same index.
        auto node = startNode();
        node->updateDomainConfiguration(0, domainEntry(0, "112233", 4, 17), true, false);
        node->goConfigured();
        LtAddressConfiguration address(2);
        ASSERT_TRUE(address.fromLonTalk(hex("01 09 43 04 03").data(), 5, 1));
        ASSERT_EQ(node->updateAddressConfiguration(address), LT_NO_ERROR);
        ASSERT_EQ(node->registerNetworkVariable(new LtNetworkVariable(0, 2, 0, 0, false, 0, "nvi", nullptr, 0, 0)),
                  LT_NO_ERROR);
        LtNetworkVariableConfiguration nv;
        ASSERT_EQ(node->getNetworkVariableConfiguration(0, nv), LT_NO_ERROR);
        nv.setSelector(0x0102);
        nv.setAddressTableIndex(2);
        ASSERT_EQ(node->updateNetworkVariableConfiguration(nv), LT_NO_ERROR);
        // Nothing is written before the writes have been quiet a while.
        EXPECT_FALSE(LtIpFileExists(imagePath().c_str()));
        _clock.clock().advance(LonTalkNode::PERSIST_DELAY_MS);
        // Advancing the clock only makes the write due, so the test still has to wait for the file
        // to appear.
        ASSERT_TRUE(eventually([&] { return LtIpFileExists(imagePath().c_str()); }));
        node->goUnconfigured();
        node->goConfigured(); // pending at shutdown: written then
    }
    struct stat info{};
    ASSERT_EQ(stat(imagePath().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto node = startNode();
    LtDomainConfiguration domain;
    ASSERT_EQ(node->getDomainConfiguration(0, domain), LT_NO_ERROR);
    EXPECT_TRUE(domain.equals(domainEntry(0, "112233", 4, 17), false));
    EXPECT_EQ(node->getModeAndState(), LtStatus::STATE_CONFIGURED);
    LtAddressConfiguration address;
    ASSERT_EQ(node->getAddressConfiguration(2, address), LT_NO_ERROR);
    byte form1[5];
    ASSERT_EQ(address.toLonTalk(form1, 5, 1), 5);
    EXPECT_EQ(toHex(form1, 5), "01 09 43 04 03");
    // The application has to register its variable again after a restart. What comes back from the
    // image is the configuration at index 0, with selector 0x0102 and address index 2.
    ASSERT_EQ(node->registerNetworkVariable(new LtNetworkVariable(0, 2, 0, 0, false, 0, "nvi", nullptr, 0, 0)),
              LT_NO_ERROR);
    LtNetworkVariableConfiguration nv;
    ASSERT_EQ(node->getNetworkVariableConfiguration(0, nv), LT_NO_ERROR);
    EXPECT_EQ(nv.getSelector(), 0x0102);
    EXPECT_EQ(nv.getAddressTableIndex(), 2);
    EXPECT_EQ(node->callsOf("lost").size(), 0u);
}

TEST_F(PersistenceTest, damagedOrForeignImageLosesPersistenceOnTheApplicationThread)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<byte>&)> damage;
        std::string programId;
    };
    // The third row leaves the bytes intact and changes only the last byte of the program ID, from
    // 06 to 99, so a sound image must also be refused when it belongs to another program.
    const Case cases[] = {
        {"one bit flipped", [](std::vector<byte>& b) { b[b.size() / 2] ^= 0x04; }, "9000010203040506"},
        {"cut short", [](std::vector<byte>& b) { b.resize(b.size() - 7); }, "9000010203040506"},
        {"another program", [](std::vector<byte>&) {}, "9000010203040599"},
        {"empty file", [](std::vector<byte>& b) { b.clear(); }, "9000010203040506"},
    };
    for (const Case& c : cases) {
        {
            auto node = startNode();
            node->updateDomainConfiguration(0, domainEntry(0, "11", 1, 5), true, false);
            node->goConfigured();
        }
        std::vector<byte> bytes;
        // The clock has not been advanced, so the image read here is the one written when the node
        // above was destroyed.
        ASSERT_TRUE(LtPlatform::readFile(imagePath(), bytes)) << c.name;
        c.damage(bytes);
        ASSERT_TRUE(LtPlatform::writeFileAtomic(imagePath(), bytes));
        // The first node of a round may itself have met the damaged image of the round before.
        // Clearing here makes the count of 1 below cover the second start alone.
        ReportLog::instance().clear();
        auto node = startNode(c.programId);
        ASSERT_TRUE(node->waitForKind("lost")) << c.name;
        // The loss must be reported from a thread other than the one that called start, which is
        // this test's.
        EXPECT_NE(node->callsOf("lost")[0].thread, std::this_thread::get_id());
        LtDomainConfiguration domain;
        ASSERT_EQ(node->getDomainConfiguration(0, domain), LT_NO_ERROR);
        // The saved image held a configured node with a domain; after the loss the node has
        // neither, so nothing of a refused image is taken over.
        EXPECT_FALSE(domain.getDomain().inUse()) << c.name;
        EXPECT_EQ(node->getModeAndState(), LtStatus::STATE_UNCONFIGURED) << c.name;
        EXPECT_EQ(ReportLog::instance().count("persistence lost for index 5"), 1) << c.name;
    }
}

TEST_F(PersistenceTest, firstStartLosesNothingAndResetPersistenceDeletesTheFiles)
{
    auto node = startNode();
    // An absent call cannot be waited for, so the test waits for "reset" and then checks that no
    // "lost" was recorded.
    EXPECT_TRUE(node->waitForKind("reset"));
    EXPECT_EQ(node->callsOf("lost").size(), 0u);
    node->updateDomainConfiguration(0, domainEntry(0, "11", 1, 5), true, false);
    _clock.clock().advance(LonTalkNode::PERSIST_DELAY_MS);
    ASSERT_TRUE(eventually([&] { return LtIpFileExists(imagePath().c_str()); }));
    node->resetPersistence();
    EXPECT_FALSE(LtIpFileExists(imagePath().c_str()));
    // Destroying a node writes pending changes, as the restart tests rely on; after
    // resetPersistence it must not bring the file back.
    node.reset();
    EXPECT_FALSE(LtIpFileExists(imagePath().c_str())) << "nothing pending is written after the reset";
}

TEST_F(PersistenceTest, dynamicVariablesComeBackAndMayBeCreatedAgain)
{
    {
        auto node = startNode();
        ASSERT_EQ(node->createNvs(3, 105, 2, 0x80000000u, "nvoDyn", 65535, 65535), LT_NO_ERROR);
        ASSERT_TRUE(node->waitForKind("nvAdded"));
    }
    auto node = startNode();
    // The test creates nothing after this second start, so the call and the variable at index 3
    // can only come from what the first node left on disk.
    ASSERT_TRUE(node->waitForKind("nvAdded"));
    EXPECT_EQ(node->callsOf("nvAdded")[0].nvIndex, 3);
    ASSERT_NE(node->getNv(3), nullptr);
    EXPECT_EQ(node->getNv(3)->getName(), "nvoDyn");
    EXPECT_EQ(node->createNvs(3, 105, 2, 0x80000000u, "nvoDyn", 65535, 65535), LT_NO_ERROR);
    // Index 3 is taken, and this definition differs from the restored one in length and name,
    // unlike the identical one accepted just before.
    EXPECT_EQ(node->createNvs(3, 105, 4, 0x80000000u, "other", 65535, 65535), LT_IN_USE);
    // A capacity of 11 allows indices 0 to 10, which makes 11 the first one refused.
    EXPECT_EQ(node->createNvs(11, 105, 2, 0, "beyond", 65535, 65535), LT_NO_RESOURCES) << "capacity 1 + 10";
    // Waiting for the report first means the count below is taken after the stack has dealt with
    // index 11.
    ASSERT_TRUE(ReportLog::instance().waitFor("variable 11 of"));
    EXPECT_EQ(node->callsOf("nvAdded").size(), 1u) << "the stack refused index 11: capacity 1 + 10";
}

TEST(PersistFileTest, recordsRoundTripAndDamageIsRefused)
{
    LtPersistFile file;
    file.add(1, {1, 2, 3});
    // A record without bytes is valid and must come back as a record of its own, not be dropped.
    file.add(7, {});
    const std::vector<byte> bytes = file.build();
    EXPECT_EQ(toHex(std::vector<byte>(bytes.begin(), bytes.begin() + 6)), "4C 54 53 54 00 01");
    std::vector<LtPersistFile::Record> records;
    ASSERT_TRUE(LtPersistFile::parse(bytes.data(), static_cast<int>(bytes.size()), records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].tag, 1);
    EXPECT_EQ(records[0].bytes, (std::vector<byte>{1, 2, 3}));
    EXPECT_TRUE(records[1].bytes.empty());
    // This is the standard check value of CRC-32 for the digits 1 to 9.
    EXPECT_EQ(LtPersistFile::crc32(reinterpret_cast<const byte*>("123456789"), 9), 0xCBF43926u);
    // Tries each proper prefix, from 0 bytes up to one less than the full file. Each is copied to
    // a buffer of its own, away from the bytes that would complete it.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        auto copy = exactCopy(bytes.data(), cut);
        EXPECT_FALSE(LtPersistFile::parse(copy.get(), static_cast<int>(cut), records)) << cut;
        // On the first pass records still holds the two entries parsed above, so this also proves
        // that a failed parse clears its output.
        EXPECT_TRUE(records.empty());
    }
}

// Puts a recognizable entry into each kind of table, mostly at an index other than 0, so that an
// entry restored to the wrong place would be noticed.
TEST(NodeTablesTest, imageRoundTripsEveryTable)
{
    NodeTables tables;
    tables.reset(2, 15, 4);
    tables.domains[1] = domainEntry(1, "AABBCCDDEEFF", 9, 33);
    LtAddressConfiguration group(4);
    ASSERT_TRUE(group.fromLonTalk(hex("85 83 43 54 07").data(), 5, 1));
    tables.addresses[4] = group;
    LtNetworkVariableConfiguration nv(3, LtNetworkVariableConfigurationBase::NV_KIND, 0);
    nv.setSelector(0x0777);
    nv.setServiceType(1);
    nv.setAuthenticated(true);
    tables.nvConfigs[3] = nv;
    LtNetworkVariableConfiguration alias;
    alias.init(3, 0xFFFF, LtNetworkVariableConfigurationBase::ALIAS_KIND);
    alias.setSelector(0x0100);
    // The entry's own index is set to the key it is stored under, 1.
    alias.setIndex(1);
    tables.aliases[1] = alias;
    tables.state = LtStatus::STATE_CONFIGURED;
    tables.selected = true;
    tables.config[55] = 2;
    tables.routerType = 2;
    tables.routes[1].setSubnet(200, true);
    tables.routes[0].setGroup(7, true);
    const std::vector<byte> pid = hex("9000010203040506");
    const LtProgramId programId(pid.data());
    const std::vector<byte> image = tables.toImage(programId);

    NodeTables back;
    // The table sizes come from reset and not from the image, so it has to be called before
    // fromImage.
    back.reset(2, 15, 4);
    ASSERT_TRUE(back.fromImage(image.data(), static_cast<int>(image.size()), programId));
    EXPECT_TRUE(back.domains[1].equals(tables.domains[1], false));
    // A missing entry makes at throw, which fails the test instead of comparing against a default.
    EXPECT_TRUE(back.addresses.at(4) == group);
    EXPECT_TRUE(back.nvConfigs.at(3) == nv);
    EXPECT_TRUE(back.aliases.at(1) == alias);
    EXPECT_EQ(back.state, LtStatus::STATE_CONFIGURED);
    EXPECT_TRUE(back.selected);
    EXPECT_EQ(back.config[55], 2);
    EXPECT_EQ(back.routerType, 2);
    EXPECT_TRUE(back.routes[1].hasSubnet(200));
    EXPECT_TRUE(back.routes[0].hasGroup(7));
    // Smaller tables at the next registration drop what no longer fits.
    NodeTables smaller;
    // There is room for one domain, three addresses and no alias. Domain 1, address 4 and alias 1
    // no longer fit and are dropped, yet reading the image still succeeds.
    smaller.reset(1, 3, 0);
    ASSERT_TRUE(smaller.fromImage(image.data(), static_cast<int>(image.size()), programId));
    EXPECT_EQ(smaller.domains.size(), 1u);
    EXPECT_TRUE(smaller.addresses.empty());
    EXPECT_TRUE(smaller.aliases.empty());
}

} // namespace
