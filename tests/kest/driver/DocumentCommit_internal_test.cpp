// What a document's commit sends to the host, in both interface modes.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/DocumentImpl.h"
#include "kest/schema/fragment/Cmd.h"

using namespace kest;
using namespace kest::testing;
using driver::Driver;

namespace {

class CommitTest : public DriverFixture {
protected:
    // A known network: the host has its configuration already.
    void SetUp() override
    {
        // The base fixture has to run first, because it creates the driver the network is added
        // to. The network's origin then equals its configuration, so a commit sends nothing until
        // a test changes something.
        DriverFixture::SetUp();
        network = addNetwork(7, true, "\"label\":\"n\"");
    }
    driver::Network* network = nullptr;
};

TEST_F(CommitTest, FirstCommitSendsTheWholeDocumentOnceThenNothing)
{
    // Unlike the network, this device is not known to the host, so its first commit has nothing to
    // compare with and sends everything. That commit also sets the origin, which is why the second
    // one is silent.
    driver::Device* device = addDevice(5, false);
    device->commit();
    std::vector<std::string> first = sent();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(0u, first[0].find("PUT /~/5 {\"meta\":{\"id\":5,")) << first[0];
    device->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(CommitTest, MessagesCarryStatus200AndNoMessageId)
{
    network->getMetaChangeable()->setLabel("m");
    network->commit();
    auto messages = router.take();
    ASSERT_EQ(1u, messages.size());
    auto* message = dynamic_cast<rest::RestRequest*>(messages[0].get());
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(200, message->getHttpStatus());
    EXPECT_FALSE(message->hasMsgId());
    EXPECT_TRUE(message->getPersistDB());
}

TEST_F(CommitTest, MetaChangeSendsTheMetaOnly)
{
    // One changed label sends the complete meta, id included, but not the rest of the document.
    network->getMetaChangeable()->setLabel("m");
    network->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/7/meta {\"id\":7,")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"label\":\"m\""));
    network->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(CommitTest, ChangedFlagWithoutRealChangeSendsNothing)
{
    // Asking for the changeable configuration sets the flag even if nothing is written. The commit
    // compares with the origin, finds no difference and still resets the flag.
    network->getCfgChangeable();
    network->commit();
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(network->getCfgChanged());
}

TEST_F(CommitTest, ExtensionChangesGoWholeAndItsRemovalAsDelete)
{
    (*network->ensureExtensionObj())["a"] = "1";
    network->commit();
    (*network->ensureExtensionObj())["b"] = "2";
    network->commit();
    // Removing the extension is sent as DELETE, not as an empty map. The router is not emptied
    // between the three commits, so their messages are compared together and in order.
    network->getCfgChangeable()->clearExtension();
    network->commit();
    EXPECT_EQ((std::vector<std::string>{"PUT /~/7/extension {\"a\":\"1\"}",
                                        "PUT /~/7/extension {\"a\":\"1\",\"b\":\"2\"}", "DELETE /~/7/extension"}),
              sent());
}

TEST_F(CommitTest, OneStatusFlagGoesAtOnceAndOnlyWhenItChanges)
{
    // The message goes out within the call, and the origin follows it; otherwise the commit below
    // would find a difference and send the flag a second time. Clearing a flag removes its entry,
    // so the host gets a DELETE and not the value false.
    network->updateStatus("offline", true);
    network->updateStatus("offline", true);
    network->commit();
    network->updateStatus("offline", false);
    network->updateStatus("offline", false);
    network->commit();
    EXPECT_EQ((std::vector<std::string>{"PUT /~/7/meta/status/offline true", "DELETE /~/7/meta/status/offline"}),
              sent());
}

TEST_F(CommitTest, MaintenanceStatusIsAFlagLikeTheOthers)
{
    network->setMaintenanceStatus(true);
    EXPECT_TRUE(network->hasMaintenanceStatus());
    EXPECT_EQ((std::vector<std::string>{"PUT /~/7/meta/status/maintenance true"}), sent());
}

TEST_F(CommitTest, SendPostSendsTheWholeDocumentAgain)
{
    // Nothing differs from the origin here: the flag alone forces the whole document out. It is
    // reset by the commit, so it works once.
    network->setSendPost(true);
    network->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/7 {")) << lines[0];
    EXPECT_FALSE(network->getSendPost());
}

TEST_F(CommitTest, WholeDocSendsTheOriginWithoutPersisting)
{
    // The new label exists just in the changed configuration. The message must still show "n", the
    // state of the last commit.
    network->getMetaChangeable()->setLabel("uncommitted");
    network->propagateWholeDoc();
    auto messages = router.take();
    ASSERT_EQ(1u, messages.size());
    auto* message = static_cast<rest::RestRequest*>(messages[0].get());
    EXPECT_FALSE(message->getPersistDB());
    EXPECT_NE(std::string::npos, message->getBody().stringify(0).find("\"label\":\"n\""));
}

TEST_F(CommitTest, DocumentWithoutConfigurationSendsNothing)
{
    // Made by hand without a configuration. Neither the forced sending nor a status flag may get
    // as far as the router, and offered() would count even a refused message.
    driver::Network empty;
    empty.setDriver(driver.get());
    empty.setSendPost(true);
    empty.commit();
    empty.updateStatus("offline", true);
    EXPECT_EQ(0u, router.offered());
}

TEST_F(CommitTest, RefusedMessagesStayWithTheSenderWhoDeletesThem)
{
    // Run under the leak checker: a refused message must not be lost.
    router.setRefuse(true);
    network->getMetaChangeable()->setLabel("m");
    network->commit();
    network->updateStatus("offline", true);
    // One offer comes from the commit and one from the status flag. Both were made, and neither
    // was kept by the router.
    EXPECT_EQ(2u, router.offered());
    EXPECT_EQ(0u, router.size());
    EXPECT_FALSE(driver->sendMessage(new rest::RestRequest()));
}

// ---------------------------------------------------------------- DIM_Corvex

class CorvexCommitTest : public CommitTest {
protected:
    void SetUp() override
    {
        // The network is added first and the mode switched afterwards, so the network starts out
        // the same as in the tests above.
        CommitTest::SetUp();
        setMode(Driver::DIM_Corvex);
    }
};

TEST_F(CorvexCommitTest, BeforeInitialisationNothingGoesButTheOriginIsSet)
{
    driver::Device* device = addDevice(5, false);
    device->commit();
    EXPECT_TRUE(sent().empty());
    // The origin is taken over although the host got nothing, so a later commit sees just the
    // changes made since then.
    ASSERT_NE(nullptr, device->getCfgOrigin());
    EXPECT_TRUE(device->getCfgOrigin()->equals(*device->getCfg()));
}

TEST_F(CorvexCommitTest, AfterInitialisationOnlyMetaPartsGo)
{
    driver->setDriverInited();
    router.clear(); // the about document
    // Three commits lead to two messages. A new device sends its meta instead of the whole
    // document, the changed extension sends nothing, and the new label sends the meta again.
    driver::Device* device = addDevice(5, false);
    device->commit();
    (*device->ensureExtensionObj())["a"] = "1";
    device->commit();
    device->getMetaChangeable()->setLabel("x");
    device->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/5/meta {\"id\":5,")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("PUT /~/5/meta {\"id\":5,")) << lines[1];
    EXPECT_NE(std::string::npos, lines[1].find("\"label\":\"x\""));
}

TEST_F(CorvexCommitTest, OneStatusFlagSendsTheWholeStatusMap)
{
    // Each update sends the map as it stands after the change, so taking away "offline" is a PUT
    // of the remaining {"error":true} and not a DELETE.
    network->updateStatus("offline", true);
    network->updateStatus("error", true);
    network->updateStatus("offline", false);
    EXPECT_EQ((std::vector<std::string>{"PUT /~/7/meta/status {\"offline\":true}",
                                        "PUT /~/7/meta/status {\"offline\":true,\"error\":true}",
                                        "PUT /~/7/meta/status {\"error\":true}"}),
              sent());
    network->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(CorvexCommitTest, RequestedMetaGoesWithoutPersistingUnlessTheHostChangedIt)
{
    driver->setDriverInited();
    router.clear(); // the about document
    struct Case {
        bool getRequested;
        bool putResponse;
        bool persist;
    };
    // Only a request by the host with no change from it goes without persisting. As soon as the
    // host has changed the meta, it is persisted, requested or not.
    for (const Case& c : {Case{true, false, false}, Case{true, true, true}, Case{false, true, true}}) {
        network->setGetRequested(c.getRequested);
        network->setPutResponse(c.putResponse);
        // The meta itself is the same in all rounds. The changed flag gets the commit going, and
        // the two flags above make it send the unchanged meta.
        network->setCfgChanged(true);
        network->commit();
        auto messages = router.take();
        ASSERT_EQ(1u, messages.size());
        auto* message = static_cast<rest::RestRequest*>(messages[0].get());
        EXPECT_EQ("/~/7/meta", message->getUri().toString());
        EXPECT_EQ(c.persist, message->getPersistDB()) << c.getRequested << c.putResponse;
        // Both flags are used up by one commit; left set, they would send the meta again and spoil
        // the next round.
        EXPECT_FALSE(network->getGetRequested());
        EXPECT_FALSE(network->getPutResponse());
    }
}

TEST_F(CorvexCommitTest, DriverDocumentIsNotCommittedByTheDriver)
{
    giveDriverDocument(1);
    driver->getMetaChangeable()->setLabel("changed");
    driver->commit();
    EXPECT_TRUE(sent().empty());

    // The same kind of change is sent once the mode is switched, so it was the mode that held the
    // first one back.
    setMode(Driver::DIM_Standard);
    driver->getMetaChangeable()->setLabel("changed again");
    driver->commit();
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/1/meta")) << lines[0];
}

// ---------------------------------------------------------------- generic map comparison

class GenericMapTest : public DriverFixture {
protected:
    typedef base::TJsonMap<schema::fragment::Cmd> Map;

    void SetUp() override
    {
        DriverFixture::SetUp();
        device = addDevice(3, true);
    }
    static Map map(const std::string& text)
    {
        Map m;
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns a map.
        EXPECT_TRUE(read(m, text).ok);
        return m;
    }
    std::vector<std::string> compared;
    driver::Device* device = nullptr;

    void run(Map& old, const Map& now)
    {
        // The function handles added and removed keys itself and leaves a key found in both maps
        // to the callback. The slot refers to the pointer inside the old map, so writing through
        // it brings the old map up to date.
        device->getImplBase()->propagateChanges_generic<schema::fragment::Cmd>(
            base::Uri("/~/3/x"), old, now,
            [this](const base::Uri& uri, schema::fragment::Cmd*& slot, const schema::fragment::Cmd& fresh) {
                compared.push_back(uri.toString());
                *slot = fresh;
            });
    }
};

TEST_F(GenericMapTest, DeletesRemovedKeysComparesCommonOnesAndPutsNewOnes)
{
    // Key a is just in the old map and gets a DELETE, c is just in the new one and gets a PUT, and
    // b is in both and goes to the callback. The callback here sends nothing, so two messages
    // remain, the DELETE first.
    Map old = map(R"({"a":{"processingState":"done"},"b":{"processingState":"done"}})");
    Map now = map(R"({"c":{"processingState":"request"},"b":{"processingState":"error"}})");
    run(old, now);
    std::vector<std::string> lines = sent();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("DELETE /~/3/x/a", lines[0]);
    EXPECT_EQ(0u, lines[1].find("PUT /~/3/x/c {\"processingState\":\"request\"")) << lines[1];
    EXPECT_EQ((std::vector<std::string>{"/~/3/x/b"}), compared);
    // The old map now holds what the host has: b (as compared) and c.
    EXPECT_EQ(R"({"b":{"processingState":"error","lastUpdate":""},"c":{"processingState":"request","lastUpdate":""}})",
              old.stringify());
}

TEST_F(GenericMapTest, AnEmptySideSendsOneWholeMap)
{
    // Two removed keys would be two DELETEs, but with nothing left the host gets one empty map.
    Map old = map(R"({"a":{},"b":{}})");
    Map empty;
    run(old, empty);
    EXPECT_EQ((std::vector<std::string>{"PUT /~/3/x {}"}), sent());
    EXPECT_TRUE(old.empty());

    Map now = map(R"({"z":{}})");
    // The old map is empty after the first run, so now the other side is the empty one and the new
    // map goes out whole.
    run(old, now);
    std::vector<std::string> lines = sent();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("PUT /~/3/x {\"z\":")) << lines[0];
    EXPECT_EQ(1u, old.size());

    Map none;
    Map alsoNone;
    run(none, alsoNone);
    EXPECT_TRUE(sent().empty());
    // The list has been filling since the start of the test, so the callback ran in none of the
    // three runs.
    EXPECT_TRUE(compared.empty());
}

TEST_F(GenericMapTest, NewKeysKeepTheirPlaceInTheOldMapsOrder)
{
    // The new keys fall before, between and after the old ones. Appending them would give b, d, a,
    // c, e. The three messages are the PUTs for a, c and e.
    Map old = map(R"({"b":{},"d":{}})");
    Map now = map(R"({"a":{},"b":{},"c":{},"d":{},"e":{}})");
    run(old, now);
    std::vector<std::string> keys;
    for (const auto& entry : old) keys.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e"}), keys);
    EXPECT_EQ(3u, sent().size());
}

} // namespace
