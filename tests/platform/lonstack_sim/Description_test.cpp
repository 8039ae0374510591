// The description as outside input: every field checked, nothing of a bad
// one in force, keys only from private files and never in a log; and the
// interfaces it gives the stack.
#include "platform/lonstack_sim/SimTestFixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

using namespace lonstack_test;

namespace {

// The text goes into the list as it is, so it may also hold several nodes joined by commas, as the
// rows on duplicates do. The interface KEEP is there to be looked up: it shows whether this
// description is in force.
std::string withNode(const std::string& node)
{
    return R"({"segments": {"tp1": {}}, "interfaces": {"KEEP": {"segment": "tp1"}}, "nodes": [)" + node + "]}";
}

// Holds just the keys a node cannot do without. Its last character must stay the closing brace,
// because good cuts off exactly one character.
const char* const kGood =
    R"({"name": "n1", "neuronId": "0C0000000001", "programId": "9000010203040506", "attach": {"segment": "tp1"}})";

// Drops the closing brace, appends the extra members and closes again: good of "state": 5 ends in
// ..., "state": 5}. The extra text must not repeat a key that kGood already has.
std::string good(const std::string& more) { return std::string(kGood).substr(0, std::strlen(kGood) - 1) + ", " + more + "}"; }

class DescriptionTest : public SimFixture {};

TEST_F(DescriptionTest, badEntriesAreRefusedNamingTheNodeAndTheKey)
{
    // Puts a good network in force first, so that each refused text below has something it could
    // damage.
    startNetwork(withNode(kGood));
    struct Case {
        std::string json;
        // A part of the expected message, enough to pin down the place and the key; the full
        // wording may say more.
        const char* message;
    };
    // Stands before the bad node in the last row. The message must then name n1 and not the first
    // node, and the good node must not be kept either.
    const std::string second =
        R"({"name": "n2", "neuronId": "0C0000000002", "programId": "9000010203040506", "attach": {"segment": "tp1"}})";
    // Many rows sit just past a limit: len 229 where 228 is the most, node 128 where 127 is. In
    // the memory rows, address 0xFFF0 is 65520 and leaves 16 bytes up to 65535, and two bytes at
    // 16 cover 17, where the next block starts. A file index of 1 in a list of one entry gives the
    // range 0 to 0.
    const Case cases[] = {
        {"{", "not JSON"},
        {"{} x", "text after its end"},
        {"[]", "must be an object"},
        {R"({"nodes": {}})", "'nodes' must be a list"},
        {R"({"segments": {"s": {"latencyMs": -1}}})", "segment 's': 'latencyMs' must be a whole number from 0 to 60000"},
        {R"({"interfaces": {"A": {"segment": "s", "xcvrId": 4.5}}})", "interface 'A': 'xcvrId'"},
        {R"({"interfaces": {"A": {}}})", "interface 'A': 'segment' is missing"},
        {R"({"localAddress": "300.1.1.1"})", "'localAddress'"},
        {R"({"ip852": {"127.0.0.2": {}}})", "ip852 endpoint '127.0.0.2'"},
        {R"({"ip852": {"127.0.0.2:1628": {"authKey": "0102"}}})", "'authKey' must be 32 hexadecimal digits"},
        {R"({"simPeers": ["127.0.0.3"]})", "simPeers[0]"},
        {R"({"bogus": 1})", "unknown key 'bogus'"},
        {withNode(R"({"neuronId": "0C0000000001"})"), "nodes[0]: 'name' is missing"},
        {withNode(good(R"("neuronID": "01")")), "node 'n1': unknown key 'neuronID'"},
        {withNode(R"({"name": "n1", "neuronId": "0C00000000", "programId": "9000010203040506", "attach": {"segment": "tp1"}})"),
         "node 'n1': 'neuronId' must be 12 hexadecimal digits"},
        {withNode(R"({"name": "n1", "neuronId": "0C000000000G", "programId": "9000010203040506", "attach": {"segment": "tp1"}})"),
         "node 'n1': 'neuronId' must be 12 hexadecimal digits"},
        {withNode(R"({"name": "n1", "neuronId": "000000000000", "programId": "9000010203040506", "attach": {"segment": "tp1"}})"),
         "node 'n1': 'neuronId' must not be zero"},
        {withNode(R"({"name": "n1", "neuronId": "0C0000000001", "attach": {"segment": "tp1"}})"),
         "node 'n1': 'programId' is missing"},
        {withNode(R"({"name": "n1", "neuronId": "0C0000000001", "programId": "9000010203040506"})"),
         "node 'n1': 'attach' is missing"},
        {withNode(good(R"("state": 5)")), "node 'n1': 'state' must be 2, 3, 4, 6 or 7"},
        {withNode(good(R"("state": 9)")), "node 'n1': 'state' must be a whole number from 2 to 7"},
        {withNode(good(R"("model": "36")")), "node 'n1': 'model' must be a whole number"},
        {withNode(good(R"("selected": 1)")), "node 'n1': 'selected' must be true or false"},
        {withNode(good(R"("fullVersion": [19, 0, 0])")), "node 'n1': 'fullVersion' must hold 5 numbers"},
        {withNode(good(R"("domains": [{"id": "1122", "subnet": 1, "node": 5}])")),
         "node 'n1' domains[0]: 'id' must be 0, 1, 3 or 6 bytes"},
        {withNode(good(R"("domains": [{"id": "11", "subnet": 1, "node": 128}])")),
         "node 'n1' domains[0]: 'node' must be a whole number from 1 to 127"},
        {withNode(good(R"("domains": [{"id": "11", "subnet": 1, "node": 1, "key": "010203"}])")),
         "node 'n1' domains[0]: 'key' must be"},
        {withNode(good(R"("nvs": [{"index": 0, "name": "a", "dir": "in", "len": 229}])")),
         "node 'n1' nvs[0]: 'len' must be a whole number from 1 to 228"},
        {withNode(good(R"("nvs": [{"index": 0, "name": "a", "dir": "in", "len": 2, "value": "0A2"}])")),
         "node 'n1' nvs[0]: 'value' must be 4 hexadecimal digits"},
        {withNode(good(R"("nvs": [{"index": 0, "name": "a", "dir": "both", "len": 2}])")),
         "node 'n1' nvs[0]: 'dir' must be"},
        {withNode(good(R"("nvs": [{"index": 0, "name": "a", "dir": "in", "len": 2}, {"index": 0, "name": "b", "dir": "in", "len": 2}])")),
         "node 'n1' nvs[1]: index 0 used twice"},
        {withNode(good(R"("nvs": [{"index": 0, "name": "a", "dir": "in", "len": 2, "selector": "0x4000"}])")),
         "node 'n1' nvs[0]: 'selector'"},
        {withNode(good(R"("memory": [{"addr": "0xFFF0", "hex": "00000000000000000000000000000000000000"}])")),
         "node 'n1' memory[0] reaches past byte 65535"},
        {withNode(good(R"("memory": [{"addr": "0xZZ", "hex": "00"}])")), "node 'n1' memory[0]: 'addr'"},
        {withNode(good(R"("memory": [{"addr": 16, "hex": "0000"}, {"addr": 17, "hex": "00"}])")),
         "node 'n1' memory[1] overlaps node 'n1' memory[0]"},
        {withNode(good(R"("readOnly": [{"offset": 2, "hex": "00"}])")), "overwrites the Neuron ID or the program id"},
        {withNode(good(R"("readOnly": [{"offset": 40, "hex": "0000"}])")), "node 'n1' readOnly[0] reaches past byte 40"},
        {withNode(good(R"("files": {"entries": []})")), "node 'n1' files: needs a 'directoryNv'"},
        {withNode(good(R"("files": {"directoryNv": 0, "address": "0xFFF0", "entries": [{"index": 0, "hex": "0000000000000000000000000000"}]})")),
         "reach past 64 KiB"},
        {withNode(good(R"("files": {"directoryNv": 0, "entries": [{"index": 1, "hex": ""}]})")),
         "node 'n1' files entries[0]: 'index' must be a whole number from 0 to 0"},
        {withNode(good(R"("nvs": [{"index": 7, "name": "d", "dir": "in", "len": 2}], "files": {"directoryNv": 7})")),
         "variable 7 must be an output of 2 bytes"},
        {withNode(good(R"("router": {"type": 0})")), "node 'n1' router: 'far' is missing"},
        {withNode(good(R"("router": {"type": 4, "far": {}})")), "node 'n1' router: 'type'"},
        {withNode(good(R"("faults": [{"code": "0x6A", "do": "sleep"}])")), "node 'n1' faults[0]: 'do' must be"},
        {withNode(good(R"("faults": [{"code": "0x6A", "do": "delayMs"}])")), "node 'n1' faults[0]: 'value' is missing"},
        {withNode(good(R"("faults": [{"code": 300, "do": "silence"}])")), "node 'n1' faults[0]: 'code'"},
        {withNode(good(R"("servicePin": {"atMs": -5})")), "node 'n1' servicePin: 'atMs'"},
        {withNode(R"({"name": "n1", "neuronId": "0C0000000001", "programId": "9000010203040506", "attach": {"segment": "tp9"}})"),
         "node 'n1': 'attach' names segment 'tp9' that no segment or interface has"},
        {withNode(R"({"name": "n1", "neuronId": "0C0000000001", "programId": "9000010203040506", "attach": {"segment": "tp1", "ip852": "127.0.0.3:1628"}})"),
         "node 'n1': 'attach' needs a 'segment' or an 'ip852' endpoint"},
        {withNode(std::string(kGood) + ", " + kGood), "node 'n1': the name is used twice"},
        {withNode(std::string(kGood) + ", " +
                  R"({"name": "n2", "neuronId": "0C0000000001", "programId": "9000010203040506", "attach": {"segment": "tp1"}})"),
         "node 'n2': 'neuronId' is used twice"},
        {withNode(second + ", " + good(R"("nvs": [{"index": 0, "name": "a", "dir": "out", "len": 300}])")),
         "node 'n1' nvs[0]: 'len'"},
    };
    for (const Case& c : cases) {
        // A new network for each row, so that nothing from an earlier row can explain the result.
        Network fresh;
        std::string error;
        EXPECT_FALSE(fresh.loadText(c.json, error)) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error << "\nfor: " << c.json;
        // Refusal is all or nothing: nodes read before the bad entry must not stay behind.
        EXPECT_TRUE(fresh.nodeNames().empty());
        // The network that runs is not touched.
        EXPECT_NE(_net.node("n1"), nullptr) << c.json;
        // Interfaces are looked up process-wide and not through a Network, so this would show a
        // refused text that had already replaced them.
        EXPECT_NE(LtNetworkDescription::findInterface("KEEP"), nullptr) << c.json;
    }
}

TEST_F(DescriptionTest, keysAreTakenOnlyFromAFileOthersCannotRead)
{
    const std::string json = withNode(good(R"("domains": [{"id": "11", "subnet": 1, "node": 5, "key": "C1C2C3C4C5C6"}])"));
    // Static, since the callback below has no captures and can reach nothing local to this run.
    // The mutex covers reports that arrive from another thread.
    static std::mutex mutex;
    static std::vector<std::string> reports;
    lonstack::vxlSetReportEventLevel(2);
    lonstack::vxlSetReportCallback([](const char* text) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.emplace_back(text);
    });
    struct Case {
        mode_t mode;
        bool keyKept;
    };
    // Reading by the group alone is enough to lose the keys, as 0640 shows. Loading succeeds in
    // all four cases; just the keys are left out.
    for (const Case c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0644, false}}) {
        {
            // The inner block releases the lock before the file is loaded. The callback takes the
            // same mutex, so a report made while it was still held here would block for good.
            std::lock_guard<std::mutex> lock(mutex);
            reports.clear();
        }
        TempFile file(json, c.mode);
        std::string error;
        ASSERT_TRUE(_net.loadFile(file.path(), error)) << error;
        ASSERT_TRUE(_net.start(error)) << error;
        LtDomainConfiguration domain;
        ASSERT_EQ(_net.node("n1")->stack()->getDomainConfiguration(0, domain), LT_NO_ERROR);
        byte key[LtDomainConfiguration::KEY_LENGTH] = {};
        domain.getKey(key);
        // The first byte is enough to tell, as 0xC1 can only have come from the file.
        EXPECT_EQ(key[0] == 0xC1, c.keyKept) << std::oct << c.mode;
        // Taken after the last call into the stack of this round and held until the round ends.
        std::lock_guard<std::mutex> lock(mutex);
        bool told = false;
        for (const std::string& r : reports) {
            told = told || r.find("its keys are ignored") != std::string::npos;
            // Holds in both cases: a report must not show the key, whether it was used or ignored.
            EXPECT_EQ(r.find("C1C2"), std::string::npos) << r;
        }
        // Also demands silence for private files, so a warning given on every load would fail.
        EXPECT_EQ(told, !c.keyKept) << std::oct << c.mode;
    }
    lonstack::vxlSetReportCallback(nullptr);
    // A text given in the process is trusted as it is.
    startNetwork(json);
    // The same key arrives when the text comes from the process itself, where there is no file
    // mode to judge by. The last byte is looked at this time, which shows that the key came
    // through to its end.
    LtDomainConfiguration domain;
    ASSERT_EQ(_net.node("n1")->stack()->getDomainConfiguration(0, domain), LT_NO_ERROR);
    byte key[LtDomainConfiguration::KEY_LENGTH] = {};
    domain.getKey(key);
    EXPECT_EQ(key[5], 0xC6);
}

TEST_F(DescriptionTest, noRecordAndNoLineOfTheLogCarriesKeyBytes)
{
    // The stored key begins with C1C2 and the one written later with D1D2, so a leak tells whether
    // it came from an answer or from an update.
    startNetwork(R"({"segments": {"tp1": {}}, "interfaces": {"LON1": {"segment": "tp1"}}, "nodes": [)" +
                 good(R"("state": 4, "domains": [{"id": "11", "subnet": 1, "node": 5, "key": "C1C2C3C4C5C6"}])") + "]}");
    const std::string logPath = _folder + "/calls.jsonl";
    // Opened before the host starts, so that the file receives all of the exchange that follows.
    ASSERT_TRUE(_net.log().openFile(logPath));
    startHost();
    const LtUniqueId id = idOf("0C0000000001");
    // The query answers carry the key; the updates write a new one.
    LtDomainConfiguration domain;
    ASSERT_TRUE(_nm->queryDomain(id, 0, 512, 3, domain));
    std::vector<byte> entry(LtDomainConfiguration::STYLE0_SIZE);
    LtDomainConfiguration fresh = domainEntry(0, "11", 1, 5);
    const std::vector<byte> newKey = hex("D1D2D3D4D5D6 000000000000");
    fresh.setKey(newKey.data());
    ASSERT_GT(fresh.toLonTalk(entry.data(), static_cast<int>(entry.size())), 0);
    // A leading byte 1, then the entry. This data is reused below in plain and wrapped form.
    std::vector<byte> update{1};
    update.insert(update.end(), entry.begin(), entry.end());
    EXPECT_TRUE(_nm->request(0x63, update, NmTestHost::to(id)).ok());
    // The expanded command carries its own header: 37 writes a domain and 38, further down, reads
    // one. The key therefore sits at another offset than in the plain update, and masking must
    // find it there too.
    std::vector<byte> expanded{37, 2, 0, 1};
    expanded.insert(expanded.end(), entry.begin(), entry.end());
    EXPECT_TRUE(_nm->request(0x70, expanded, NmTestHost::to(id)).ok());
    EXPECT_TRUE(_nm->request(0x70, {38, 2, 0, 1}, NmTestHost::to(id)).ok());
    EXPECT_TRUE(_nm->request(0x6A, {1}, NmTestHost::to(id)).ok());
    int escaped = 0x63;
    // escape rewrites both code and data in place, so it works on copies.
    std::vector<byte> escapedData = update;
    NmTestHost::escape(escaped, escapedData);
    _nm->request(escaped, escapedData, NmTestHost::to(id)); // refused by a plain device, logged all the same
    // Behind two escapes and behind three, and the expanded update behind one.
    for (int depth = 2; depth <= 3; ++depth) {
        // Wraps what the previous step has already wrapped: depth 2 adds one layer to the request
        // sent above, and depth 3 another. The answers are not checked, since only the logging
        // matters here.
        NmTestHost::escape(escaped, escapedData);
        _nm->request(escaped, escapedData, NmTestHost::to(id));
    }
    int escapedExpanded = 0x70;
    std::vector<byte> escapedExpandedData = expanded;
    NmTestHost::escape(escapedExpanded, escapedExpandedData);
    _nm->request(escapedExpanded, escapedExpandedData, NmTestHost::to(id));
    // Closing writes out what is still buffered, so the file can be read in full below.
    _net.log().closeFile();

    int masked = 0;
    for (const CallRecord& r : _net.calls()) {
        EXPECT_EQ(r.data.find("C1C2"), std::string::npos) << r.toJson();
        EXPECT_EQ(r.data.find("D1D2"), std::string::npos) << r.toJson();
        // Twelve asterisks stand for six key bytes at two digits each. A record counts once,
        // however many it holds.
        masked += r.data.find("************") != std::string::npos ? 1 : 0;
    }
    // The queries are queryDomain, 0x70 with 38, and 0x6A. The updates are 0x63 plain and behind
    // one, two and three escapes, and 0x70 with 37 plain and behind one escape. Without this
    // count, a log that dropped the data altogether would pass.
    EXPECT_GE(masked, 9) << "three answers of queries, six updates";
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    // An empty file would meet the two searches below without proving anything.
    EXPECT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().find("C1C2"), std::string::npos);
    EXPECT_EQ(text.str().find("D1D2"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(logPath.c_str(), &info), 0);
    // The mask strips the file type from st_mode and leaves the permissions: the log may be read
    // and written by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DescriptionTest, interfacesGiveChannelsWithTheirStartErrorSelfTestAndLink)
{
    // LON1 works and BROKEN is set to fail, both on the same segment, so the difference lies in
    // the interface alone.
    startNetwork(R"({"segments": {"tp1": {}}, "interfaces": {
        "LON1": {"segment": "tp1", "xcvrId": 4, "selfTest": 1},
        "BROKEN": {"segment": "tp1", "startError": 7}}})");
    LtLtLogicalChannel broken("BROKEN", nullptr, nullptr, 1, false);
    // The number from the description comes out unchanged, while an interface nobody described
    // gives the stack's own LT_NO_INTERFACE.
    EXPECT_EQ(broken.getStartError(), 7);
    LtLtLogicalChannel unknown("NOPE", nullptr, nullptr, 1, false);
    EXPECT_EQ(unknown.getStartError(), LT_NO_INTERFACE);
    LtLtLogicalChannel lon1("LON1", nullptr, nullptr, 1, false);
    ASSERT_EQ(lon1.getStartError(), LT_NO_ERROR);
    EXPECT_EQ(lon1.getXcvrId(), 4);
    // The test needs calls of the concrete link class. The cast gives null for another kind of
    // link, and the ASSERT stops before it is used.
    auto* link = dynamic_cast<LtLinkBase*>(lon1.getLink());
    ASSERT_NE(link, nullptr);
    // The selfTest of 1 in the description is what the link returns as LTSTS_OK.
    EXPECT_EQ(link->selfTest(), LTSTS_OK);
    EXPECT_TRUE(link->isOpen());
    // Turned while running.
    EXPECT_TRUE(_net.interface("LON1").setSelfTest(0));
    EXPECT_EQ(link->selfTest(), 0);
    EXPECT_TRUE(_net.interface("LON1").setLinkOpen(false));
    EXPECT_FALSE(link->isOpen());
    // An unknown interface still gives an object to ask: it says that it does not exist and
    // refuses to be set. An unknown segment gives a null pointer instead, so callers must check
    // the two differently.
    EXPECT_FALSE(_net.interface("NOPE").exists());
    EXPECT_FALSE(_net.interface("NOPE").setSelfTest(0));
    ASSERT_NE(_net.segment("tp1"), nullptr);
    EXPECT_EQ(_net.segment("nowhere"), nullptr);
}

TEST_F(DescriptionTest, theStacksOwnDescriptionRunsItsNodesThroughTheRegisteredReader)
{
    std::string error;
    // Loads through the stack's own entry point and not through a Network. The installed reader
    // hands the nodes to the process-wide network, which is why they are looked up there.
    ASSERT_TRUE(LtNetworkDescription::loadText(withNode(kGood), error)) << error;
    EXPECT_NE(Network::processNetwork().node("n1"), nullptr);
    EXPECT_NE(LtNetworkDescription::findInterface("KEEP"), nullptr);
    // From a file too, path or text alike.
    TempFile file(withNode(good(R"("state": 4)")), 0600);
    ASSERT_TRUE(LtNetworkDescription::loadFile(file.path(), error)) << error;
    // The node has the same name as the one loaded before, so finding it would prove little. The
    // state 4 exists only in the file and shows that the new description replaced the old.
    EXPECT_EQ(Network::processNetwork().node("n1")->stack()->getModeAndState(), LtStatus::STATE_CONFIGURED);
    Network other;
    ASSERT_TRUE(other.load(file.path(), error)) << error;
    // load takes a path or the text itself; blanks before the opening brace must not make it look
    // like a path.
    ASSERT_TRUE(other.load("  " + withNode(kGood), error)) << error;
    // Without the reader the stack has no description at all.
    const auto reader = LtNetworkDescription::setReader(nullptr);
    EXPECT_FALSE(LtNetworkDescription::loadText("{}", error));
    EXPECT_NE(error.find("no reader"), std::string::npos);
    LtNetworkDescription::setReader(reader);
    ASSERT_TRUE(LtNetworkDescription::loadText("{}", error)) << error;
    // An empty object is a valid description with no nodes, so loading it removes n1 from the
    // process-wide network.
    EXPECT_EQ(Network::processNetwork().node("n1"), nullptr);
}

TEST_F(DescriptionTest, ip852EntriesAreKeptAndTheirNodesServedOnTheirEndpoints)
{
    std::string error;
    // One node is attached to an IP endpoint and one to a segment, in the same description. The
    // first one's endpoint also appears among the members and in simPeers.
    ASSERT_TRUE(_net.loadText(R"({
        "segments": {"tp1": {}},
        "ip852": {"127.0.0.2:1628": {"members": ["127.0.0.3:1628"], "cs": null, "authKey": null}},
        "simPeers": ["127.0.0.3:1628"], "allowUnverifiedForms": false,
        "nodes": [
            {"name": "ip", "neuronId": "0C0000000005", "programId": "9000010203040506", "attach": {"ip852": "127.0.0.3:1628"}},
            {"name": "tp", "neuronId": "0C0000000006", "programId": "9000010203040506", "attach": {"segment": "tp1"}}
        ]})",
                              error))
        << error;
    // Loading checks and keeps the description; the channel looked at below is examined after this
    // separate step.
    ASSERT_TRUE(_net.start(error)) << error;
    EXPECT_EQ(_net.nodeNames(), (std::vector<std::string>{"ip", "tp"}));
    // The cast proves the kind of channel: a node attached to an endpoint must run on an
    // LtIpLogicalChannel, and any other kind gives null.
    auto* channel = dynamic_cast<LtIpLogicalChannel*>(_net.node("ip")->stack()->getChannel());
    ASSERT_NE(channel, nullptr);
    // The channel carries the endpoint from the node's own attach entry, not the other endpoint
    // that heads the ip852 section.
    EXPECT_EQ(channel->getName(), "127.0.0.3:1628");
    EXPECT_EQ(channel->getStartError(), LT_NO_ERROR);
}

} // namespace
