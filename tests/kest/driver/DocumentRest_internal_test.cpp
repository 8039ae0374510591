// Host changes applied to a document: meta, status, extension and other fragments
// change configuration and origin alike, are not echoed, and a body that does not fit
// changes nothing. Authentication and the document's other hooks.

#include "kest/driver/DriverTestSupport.h"

#include "kest/base/Credentials.h"
#include "kest/driver/Command.h"
#include "kest/driver/DocumentImpl.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/RestError.h"
#include "kest/schema/fragment/Cmd.h"
#include "kest/schema/fragment/Credentials.h"

using namespace kest;
using namespace kest::testing;
using driver::RestError;

namespace {

// A network that counts its update hooks.
class HookedNetwork : public driver::Network {
public:
    // The hook is counted and then passed to the base class, so the network still behaves like a
    // plain one and a test can tell from the count how often an update was opened.
    void beforeUpdate() override
    {
        ++before;
        Network::beforeUpdate();
    }
    void afterUpdate() override
    {
        ++after;
        // The answer is taken before the base hook runs, while the update is still open.
        // hasChanged compares with the old configuration and is false without one, so a test
        // asking after the handler has returned would learn nothing.
        changedInUpdate = hasChanged();
        Network::afterUpdate();
    }
    int before = 0;
    int after = 0;
    bool changedInUpdate = false;
};

class DocumentRestTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        // Document 7 starts with a label, one status flag and one extension member. The tests lean
        // on these: "offline" has to survive a change to another flag and has to vanish when the
        // whole status or meta is replaced.
        network = add<HookedNetwork, schema::Network>(
            driver->getNetworks(), 7,
            docText(kNetworkType, 7, R"("label":"n","status":{"offline":true})", R"("extension":{"k":"v"})"), true);
    }
    // Runs the handler on a fresh request; the thrown text, or "" when none.
    template <class H>
    std::string run(H handler, const std::string& method, const std::string& url, const std::string& body)
    {
        // The handlers report a refusal by throwing a plain text, which becomes the return value
        // here so that tables can compare it by content. An exception of another type is not
        // caught and fails the test.
        auto r = request(method, url, body);
        try {
            (network->*handler)(*r);
        } catch (const char* text) {
            return text;
        }
        return "";
    }
    std::string cfg() const { return network->getCfg()->stringify(); }
    std::string origin() const { return network->getCfgOrigin()->stringify(); }
    // After a host change: configuration and origin agree and a commit sends nothing.
    void expectNoEcho()
    {
        // The texts are compared before the commit, because a commit may itself bring both sides
        // together and would then hide a difference the handler left behind.
        EXPECT_EQ(cfg(), origin());
        network->commit();
        EXPECT_TRUE(sent().empty());
    }
    // A flag that is absent and one that is stored as false both give false, so the tests using
    // this do not tell the two apart.
    bool hasFlag(const std::string& name) const
    {
        const auto& status = network->getMeta()->getStatus();
        const auto found = status.find(name);
        return found != status.end() && found->second;
    }
    HookedNetwork* network = nullptr;
};

TEST_F(DocumentRestTest, OneStatusFlagFollowsItsBody)
{
    typedef void (driver::Document::*Handler)(rest::RestRequest&);
    const Handler put = &driver::Document::processRestPutStatus;
    struct Case {
        const char* body;
        bool set;
        const char* error;
    };
    // A null body counts as false. The number 1 and the text "yes" are not taken as true but
    // refused, and the flag then keeps the true it was given at the start of the round.
    const Case cases[] = {{"true", true, ""},   {"false", false, ""}, {"null", false, ""},
                          {"1", true, RestError::cannotConvert}, {"\"yes\"", true, RestError::cannotConvert}};
    for (const Case& c : cases) {
        // Each round starts with the flag set in the configuration and in the origin, and with the
        // change mark cleared. Otherwise the commit in expectNoEcho could send this preparation.
        // Starting from true also separates a body of false, which clears the flag, from a refused
        // one, which leaves it.
        network->getCfgChangeable()->getMeta()->getStatus()["maintenance"] = true;
        network->getImpl()->applyStatusChangesToOrigin();
        network->setCfgChanged(false);
        EXPECT_EQ(c.error, run(put, "PUT", "/~/7/meta/status/maintenance", c.body)) << c.body;
        EXPECT_EQ(c.set, hasFlag("maintenance")) << c.body;
        // The neighbour flag from SetUp shows that a URL ending in a flag name touches that flag
        // alone.
        EXPECT_TRUE(hasFlag("offline")) << c.body;
        expectNoEcho();
    }
    // The last round of the table was a refusal, so the flag is put once more through the handler
    // before the delete has to remove it.
    EXPECT_EQ("", run(put, "PUT", "/~/7/meta/status/maintenance", "true"));
    EXPECT_EQ("", run(&driver::Document::processRestDeleteStatus, "DELETE", "/~/7/meta/status/maintenance", ""));
    EXPECT_FALSE(hasFlag("maintenance"));
    expectNoEcho();
}

TEST_F(DocumentRestTest, WholeStatusIsReplacedOrCleared)
{
    // Without a flag name in the URL the body replaces the map instead of being merged: "offline"
    // is gone and just "error" is left.
    EXPECT_EQ("", run(&driver::Document::processRestPutStatus, "PUT", "/~/7/meta/status", R"({"error":true})"));
    EXPECT_FALSE(hasFlag("offline"));
    EXPECT_TRUE(hasFlag("error"));
    expectNoEcho();
    // An array is not refused here, unlike an unfitting body for a single flag. The handler
    // returns normally and the status ends up empty.
    EXPECT_EQ("", run(&driver::Document::processRestPutStatus, "PUT", "/~/7/meta/status", "[1]"));
    EXPECT_TRUE(network->getMeta()->getStatus().empty());
    // The status is filled again, since a delete on the map emptied just before would prove
    // nothing.
    EXPECT_EQ("", run(&driver::Document::processRestPutStatus, "PUT", "/~/7/meta/status", R"({"a":true})"));
    EXPECT_EQ("", run(&driver::Document::processRestDeleteStatus, "DELETE", "/~/7/meta/status", ""));
    EXPECT_TRUE(network->getMeta()->getStatus().empty());
    expectNoEcho();
}

TEST_F(DocumentRestTest, WholeMetaReplacesTheMetaAndTakesTheIdFromTheUri)
{
    // The body names neither an id nor a status. The id 7 checked below can therefore come from
    // the URI alone, and the "offline" flag must disappear because nothing of the old meta is
    // merged in.
    EXPECT_EQ("", run(&driver::Document::processRestPutMeta, "PUT", "/~/7/meta",
                      R"({"type":"/~/type/network/x","label":"new"})"));
    EXPECT_EQ(7, network->getId());
    EXPECT_EQ("new", *network->getMeta()->getLabel());
    EXPECT_TRUE(network->getMeta()->getStatus().empty());
    EXPECT_TRUE(network->getPutResponse());
    // One request is one update, so each hook runs exactly once, and the second one still sees the
    // difference between the old and the new configuration.
    EXPECT_EQ(1, network->before);
    EXPECT_EQ(1, network->after);
    EXPECT_TRUE(network->changedInUpdate);
    expectNoEcho();
}

TEST_F(DocumentRestTest, UnreadableMetaLeavesTheOldOne)
{
    const std::string before = cfg();
    // A null link target does not read back. This handler then returns without throwing, whereas
    // the fragment handler answers the same link object with cannotConvert; in both cases the old
    // meta stays.
    EXPECT_EQ("", run(&driver::Document::processRestPutMeta, "PUT", "/~/7/meta", R"({"link":{"a":null}})"));
    EXPECT_EQ(before, cfg());
    expectNoEcho();
}

TEST_F(DocumentRestTest, MetaFragmentsChangeOneMember)
{
    // The URL below meta picks the member and the body is its new value, so a text needs its JSON
    // quotes.
    EXPECT_EQ("", run(&driver::Document::processRest_MetaFragment, "PUT", "/~/7/meta/label", "\"m\""));
    EXPECT_EQ("m", *network->getMeta()->getLabel());
    // An empty object is enough to set a tag; it is stored as true.
    EXPECT_EQ("", run(&driver::Document::processRest_MetaFragment, "PUT", "/~/7/meta/tag/a", "{}"));
    EXPECT_EQ("{\"a\":true}", network->getMeta()->getTag().stringify());
    // The same handler serves DELETE and tells it from PUT by the request's method. The label is
    // then absent, not an empty text.
    EXPECT_EQ("", run(&driver::Document::processRest_MetaFragment, "DELETE", "/~/7/meta/label", ""));
    EXPECT_FALSE(network->getMeta()->hasLabel());
    expectNoEcho();
}

TEST_F(DocumentRestTest, FragmentThatDoesNotReadBackChangesNothing)
{
    const std::string before = cfg();
    struct Case {
        void (driver::Document::*handler)(rest::RestRequest&);
        const char* method;
        const char* url;
        const char* body;
        const char* error;
    };
    // The first two rows put null as a link target, once inside the whole map and once as a single
    // member. The third uses a method and path the generic handler does not accept. The last two
    // give the meta handler a URL outside meta: PUT is refused with unexpectedUri, while DELETE
    // returns quietly, so its row expects an empty error.
    const Case cases[] = {
        {&driver::Document::processRest_MetaFragment, "PUT", "/~/7/meta/link", R"({"a":null})", RestError::cannotConvert},
        {&driver::Document::processRest_GenericFragment, "PUT", "/~/7/meta/link/a", "null", RestError::cannotConvert},
        {&driver::Document::processRest_GenericFragment, "POST", "/~/7/x", "5", RestError::notAccepted},
        {&driver::Document::processRest_MetaFragment, "PUT", "/~/7/extension/k", "\"w\"", RestError::unexpectedUri},
        {&driver::Document::processRest_MetaFragment, "DELETE", "/~/7/extension/k", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, run(c.handler, c.method, c.url, c.body)) << c.url;
        EXPECT_EQ(before, cfg()) << c.url;
        // The origin is checked as well, since a change left on one side would be sent or lost at
        // the next commit.
        EXPECT_EQ(before, origin()) << c.url;
        // A refused update must not leave its old configuration behind. hasChanged would otherwise
        // go on comparing with it outside of any update.
        EXPECT_EQ(nullptr, network->getCfgOld()) << c.url;
    }
}

TEST_F(DocumentRestTest, GenericFragmentChangesAnyPartWithoutEcho)
{
    // The generic handler also reaches parts outside meta, here a second extension member beside
    // the one from SetUp.
    EXPECT_EQ("", run(&driver::Document::processRest_GenericFragment, "PUT", "/~/7/extension/k2", "\"v2\""));
    EXPECT_EQ("v2", network->getCfg()->getExtension()->find("k2")->second);
    expectNoEcho();
}

TEST_F(DocumentRestTest, HandlersNeedAConfiguration)
{
    // A default constructed network has no configuration. One request serves all five handlers
    // although its URL suits only some of them, so the missing configuration has to be noticed
    // before the URL is looked at.
    driver::Network empty;
    auto r = request("PUT", "/~/3/meta/status/x", "true");
    for (auto handler : {&driver::Document::processRestPutStatus, &driver::Document::processRestDeleteStatus,
                         &driver::Document::processRestPutMeta, &driver::Document::processRest_MetaFragment,
                         &driver::Document::processRest_GenericFragment}) {
        try {
            (empty.*handler)(*r);
            // A handler that returns normally skips the catch block and its check, so that path
            // has to be failed explicitly.
            ADD_FAILURE() << "no throw";
        } catch (const char* text) {
            EXPECT_STREQ(RestError::noConfig, text);
        }
    }
}

// ---------------------------------------------------------------- extension

class ExtensionTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        device = addDevice(5, true, "", R"("extension":{"k":"v"})");
    }
    // Works like run in the fixture above, but for the device's fragment PUT: the thrown text, or
    // an empty one when the handler returns normally.
    std::string put(const std::string& url, const std::string& body)
    {
        auto r = request("PUT", url, body);
        try {
            device->processRestPutFragment(*r);
        } catch (const char* text) {
            return text;
        }
        return "";
    }
    std::string extension() const
    {
        const auto* e = device->getCfg()->getExtension();
        // A missing extension gets its own text, because an extension without members prints as
        // "{}" and the delete test has to tell the two states apart.
        return e ? e->stringify() : "(none)";
    }
    driver::Device* device = nullptr;
};

TEST_F(ExtensionTest, WholeExtensionIsReplacedAndAMalformedOneKeepsTheOld)
{
    // The new object replaces the old one, so the member "k" from SetUp is gone.
    EXPECT_EQ("", put("/~/5/extension", R"({"a":"1"})"));
    EXPECT_EQ("{\"a\":\"1\"}", extension());
    // An array, a text, an object with a null member and null itself are all refused. The
    // extension left by the PUT above has to survive each of them, which also shows that no
    // earlier refusal did partial work.
    for (const char* bad : {"[1]", "\"text\"", R"({"a":null})", "null"}) {
        EXPECT_EQ(RestError::cannotConvert, put("/~/5/extension", bad)) << bad;
        EXPECT_EQ("{\"a\":\"1\"}", extension()) << bad;
    }
    EXPECT_EQ(device->getCfg()->stringify(), device->getCfgOrigin()->stringify());
    device->commit();
    EXPECT_TRUE(sent().empty());
}

TEST_F(ExtensionTest, MemberPutCreatesAMissingExtension)
{
    // The extension is removed from the configuration and from the origin, so that the PUT has no
    // object to add to and must create one.
    device->getCfgChangeable()->clearExtension();
    device->getImplBase()->applyExtensionChangesToOrigin();
    EXPECT_EQ("", put("/~/5/extension/x", "\"y\""));
    EXPECT_EQ("{\"x\":\"y\"}", extension());
    // A null member is refused, and the "z" it was meant for is not left behind in the extension.
    EXPECT_EQ(RestError::cannotConvert, put("/~/5/extension/z", "null"));
    EXPECT_EQ("{\"x\":\"y\"}", extension());
}

TEST_F(ExtensionTest, DeleteBelowTheExtension)
{
    // Deleting the last member leaves an empty extension. It takes a DELETE on the extension
    // itself to make it absent.
    auto member = request("DELETE", "/~/5/extension/k");
    device->processRestDeleteFragment(*member);
    EXPECT_EQ("{}", extension());
    auto whole = request("DELETE", "/~/5/extension");
    device->processRestDeleteFragment(*whole);
    EXPECT_EQ("(none)", extension());
    // Nothing left to delete: no hooks, nothing marked.
    device->setCfgChanged(false);
    device->processRestDeleteFragment(*whole);
    // The mark was cleared just before, so a true here could come from nothing but the repeated
    // delete.
    EXPECT_FALSE(device->getCfgChanged());
    device->commit();
    EXPECT_TRUE(sent().empty());
}

// ---------------------------------------------------------------- authentication

class AuthenticateTest : public DriverFixture {
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        device = addDevice(5, true);
        network = addNetwork(6, true);
    }
    // Runs "authenticate" with these arguments on the document; returns the answer.
    std::string authenticate(driver::Document& document, const std::string& args)
    {
        // The command is put together by hand and given straight to the hook that runs after a
        // service command. Its name selects the authentication, and the master document is the one
        // whose credentials change.
        driver::Command command;
        command.setName("authenticate");
        command.setMasterDoc(&document);
        command.setCmd(document_fragment(args));
        document.afterServiceCommand(command);
        std::vector<std::string> lines = sent();
        // The answer is taken to be the last line sent. The placeholder keeps back() off an empty
        // list and gives a readable text when a comparison fails.
        return lines.empty() ? "(nothing)" : lines.back();
    }
    static schema::fragment::Cmd* document_fragment(const std::string& args)
    {
        auto* cmd = new schema::fragment::Cmd();
        // The arguments are pasted in as they are, so they must form a complete JSON value. The
        // check is an EXPECT because the ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_TRUE(read(*cmd, "{\"processingState\":\"request\",\"arg\":" + args + "}").ok);
        return cmd;
    }
    // These are the credentials inside the configuration. The document's own getCredentials
    // returns the separate ones in memory, which hold the password text.
    const schema::fragment::Credentials* stored() const { return device->getCfg()->getMeta()->getCredentials(); }
    driver::Device* device = nullptr;
    driver::Network* network = nullptr;
};

TEST_F(AuthenticateTest, PersistentCredentialsGoIntoTheDeviceWithoutThePassword)
{
    const std::string answer = authenticate(*device, R"({"user":"u","password":"secret","persistent":"true"})");
    // A position of 0 means that the answer begins with this text; the rest of the line is left
    // open.
    EXPECT_EQ(0u, answer.find("PUT /~/cmd/5/service/authenticate {\"processingState\":\"done\"")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("secret"));
    ASSERT_NE(nullptr, stored());
    EXPECT_EQ("u", stored()->getUser());
    EXPECT_TRUE(stored()->getPassword());
    ASSERT_NE(nullptr, device->getCredentials());
    // The password text is looked for in memory, where the driver needs it. For the configuration
    // it is enough that the password member is set.
    EXPECT_EQ("secret", device->getCredentials()->password);
    EXPECT_TRUE(device->getCfgChanged());

    // Persistent arguments without user and password remove the credentials, both from the
    // configuration and from memory.
    authenticate(*device, R"({"persistent":"true"})");
    EXPECT_EQ(nullptr, stored());
    EXPECT_EQ(nullptr, device->getCredentials());
}

// The answer, which the host and in the persistence mode its store keep, carries no
// password and no key of any kind; the other arguments stay.
TEST_F(AuthenticateTest, TheAnswerCarriesNoSecret)
{
    const std::string answer = authenticate(
        *device, R"({"user":"u","password":"pw1","authenticationKey":"k1","ipAuthKey":"k2","rniAuthKey":"k3",)"
                 R"("initialAuthenticationKey":"k4","mode":"m"})");
    // The values are searched for, not the argument names, and each secret has its own value so
    // that a failure shows which one got through.
    for (const char* secret : {"pw1", "k1", "k2", "k3", "k4"})
        EXPECT_EQ(std::string::npos, answer.find(secret)) << answer;
    // These two guard the loop above: an answer without any arguments, or none at all, would
    // contain no secret either.
    EXPECT_NE(std::string::npos, answer.find(R"("user":"u")")) << answer;
    EXPECT_NE(std::string::npos, answer.find(R"("mode":"m")")) << answer;
}

TEST_F(AuthenticateTest, OnlyTheExactPersistentTextPersists)
{
    // The capital letter makes this a different text. For a device the credentials are then kept
    // neither in the configuration nor in memory.
    authenticate(*device, R"({"user":"u","password":"p","persistent":"True"})");
    EXPECT_EQ(nullptr, stored());
    EXPECT_EQ(nullptr, device->getCredentials());
}

TEST_F(AuthenticateTest, NetworksKeepCredentialsInMemoryOnly)
{
    // The same arguments that change a device's configuration must leave the network's text as it
    // was, while the credentials themselves are available in memory.
    const std::string before = network->getCfg()->stringify();
    authenticate(*network, R"({"user":"u","password":"p","persistent":"true"})");
    ASSERT_NE(nullptr, network->getCredentials());
    EXPECT_EQ("u", network->getCredentials()->user);
    EXPECT_EQ(before, network->getCfg()->stringify());
}

TEST_F(AuthenticateTest, OtherServiceCommandsGoToThePlugIn)
{
    // The network has no configuration and the command carries no arguments or master document, so
    // the name alone sends it to the hook.
    struct Hooked : driver::Network {
        void onServiceCommand(driver::Command& command) override { names.push_back(command.getName()); }
        std::vector<std::string> names;
    } hooked;
    driver::Command command;
    command.setName("other");
    hooked.afterServiceCommand(command);
    EXPECT_EQ((std::vector<std::string>{"other"}), hooked.names);
}

// ---------------------------------------------------------------- other operations

TEST_F(DocumentRestTest, HasChangedOnlyInsideAnUpdate)
{
    EXPECT_FALSE(network->hasChanged());
    // hasChanged needs an old configuration to compare with. Taking the copy alone is no change;
    // the label makes the two differ, and dropping the copy ends the comparison although the label
    // stays changed.
    network->populateCfgOld();
    EXPECT_FALSE(network->hasChanged());
    network->getMetaChangeable()->setLabel("other");
    EXPECT_TRUE(network->hasChanged());
    network->deleteCfgOld();
    EXPECT_FALSE(network->hasChanged());
}

TEST_F(DocumentRestTest, SystemTags)
{
    EXPECT_FALSE(network->hasSysTag("a"));
    // The result tells whether the call changed anything, so setting a tag that is already set
    // gives false.
    EXPECT_TRUE(network->setSysTag("a", true));
    EXPECT_FALSE(network->setSysTag("a", true));
    EXPECT_TRUE(network->hasSysTag("a"));
    EXPECT_TRUE(network->setSysTag("a", false));
    EXPECT_FALSE(network->hasSysTag("a"));
    // The static forms accept a null object: it has no tags, and setting one reports no change.
    EXPECT_FALSE(driver::Document::hasSysTag(nullptr, "a"));
    EXPECT_FALSE(driver::Document::setSysTag(nullptr, "a", true));
}

TEST_F(DocumentRestTest, LinksAndIds)
{
    network->getMetaChangeable()->getLink()["iface"] = "/~/99";
    std::string url;
    EXPECT_TRUE(network->getLink("iface", url));
    EXPECT_EQ("/~/99", url);
    EXPECT_FALSE(network->getLink("none", url));
    EXPECT_FALSE(driver::Document::getLinkFromObject(nullptr, "iface", url));
    EXPECT_FALSE(network->checkObjIdChanged(7));
    EXPECT_TRUE(network->checkObjIdChanged(8));
    EXPECT_EQ(kNetworkType, network->getType());
    // Without a configuration the getters fall back to -1, an empty text or null, and
    // ensureExtensionObj creates nothing because there is no configuration to hold it.
    driver::Network empty;
    EXPECT_EQ(-1, empty.getId());
    EXPECT_EQ("", empty.getType());
    EXPECT_EQ(nullptr, empty.getMetaChangeable());
    EXPECT_EQ(nullptr, empty.ensureExtensionObj());
}

TEST_F(DocumentRestTest, UnresolvableLinksKeepTheirEarlierTarget)
{
    network->getMetaChangeable()->getLink()["iface"] = "/~/99";
    // The copy keeps "/~/99" as the earlier target. The PUT of the unknown document 100 then
    // reports no error, but the link still reads "/~/99" afterwards.
    network->getImpl()->populateCfgOld();
    EXPECT_EQ("", run(&driver::Document::processRest_MetaFragment, "PUT", "/~/7/meta/link/iface", "\"/~/100\""));
    std::string url;
    network->getLink("iface", url);
    EXPECT_EQ("/~/99", url);
    // A link to a document the driver manages is taken as it is.
    driver->getImpl()->addDocType("100", driver::DT_Channel);
    EXPECT_EQ("", run(&driver::Document::processRest_MetaFragment, "PUT", "/~/7/meta/link/iface", "\"/~/100\""));
    network->getLink("iface", url);
    EXPECT_EQ("/~/100", url);
}

TEST_F(DocumentRestTest, ConfigurationOfAnotherClassIsRefused)
{
    LogCapture log(base::Logger::ERROR);
    const std::string before = cfg();
    // The qualified name calls the version in Document directly, past any override. A device
    // configuration does not fit a network, so it is refused with an error line instead of an
    // exception.
    network->Document::setCfg(new schema::Device(), true);
    EXPECT_EQ(before, cfg());
    EXPECT_NE(std::string::npos, log.text().find("[Document::setCfg]"));
}

} // namespace
