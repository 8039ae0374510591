// The network-management server over a node of the test's own: how each
// request is read, what it asks of the node, and what it answers.
#include "platform/lonstack/engine/NmServer.h"

#include "platform/lonstack/LonStackTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lonstack_test {
namespace {

using namespace lonstack;

// A node of plain fields; what the server asked of it is kept.
class FakeNode : public NmServer::Node {
public:
    // The state and the soft-offline flag are kept apart, as the server sets them through separate
    // calls; stateByte joins them again.
    int state = LtStatus::STATE_CONFIGURED;
    bool softOffline = false;
    bool selected = false;
    bool resetRequested = false;
    bool routerHalf = false;
    // What toApplication returns. When false, a request inside the window has to fail at once
    // instead of being deferred.
    bool applicationTakes = true;
    // The window covers 0x4000 to 0x40FF. Requests just below, inside and across its lower edge
    // are told apart by memoryWindow.
    int windowBase = 0x4000;
    int windowSize = 0x100;
    int routerMode = -1;
    std::vector<std::string> applicationRequests;
    std::vector<std::string> escapes;
    // Variables and aliases share this map. Aliases follow the capacity of 300, so alias 4 is
    // entry 304 and variable 4 is entry 4.
    std::map<int, LtNetworkVariableConfiguration> nvConfigs;
    std::map<int, std::vector<byte>> nvValues;
    // Two entries, so index 2 is the first that is not found.
    std::vector<LtDomainConfiguration> domains{LtDomainConfiguration(0), LtDomainConfiguration(1)};
    // Holds just the bytes that were set or written. A missing address reads as 0, while
    // memory.count tells a written zero from an untouched byte.
    std::map<int, byte> memory;
    byte configStructure[64] = {};
    byte readOnly[41] = {};
    // Domain first, then 0 for subnets and 1 for groups, then 32 bytes that are read and written
    // eight at a time.
    byte routes[2][2][32] = {}; // domain, groups

    void readStatus(LtStatus& out) const override { out.setNodeState(state); }
    void clearStatusCounters() override {}
    void fullVersion(byte* five) const override
    {
        // The first number is decimal: 19 goes out as 13 in the hex answer to request 59.
        const byte v[5] = {19, 1, 2, 3, 4};
        std::memcpy(five, v, 5);
    }
    void nmVersion(int& version, int& capabilities) const override
    {
        version = 2;
        // Two different bytes, so that their order shows in the answer: 01 40, high byte first.
        capabilities = 0x0140;
    }
    int stateByte() const override { return state | (softOffline ? LtStatus::SOFT_OFFLINE : 0); }
    void setState(int s) override { state = s; }
    void setSoftOffline(bool offline) override { softOffline = offline; }
    void requestReset() override { resetRequested = true; }
    bool isSelected() const override { return selected; }
    void setSelected(bool on) override { selected = on; }
    void identity(byte* fourteen) const override
    {
        // The bytes 1 to 14, so a query ID answer that is cut short or shifted is seen at once.
        for (int i = 0; i < 14; ++i) fourteen[i] = static_cast<byte>(i + 1);
    }
    LtErrorType readDomain(int index, LtDomainConfiguration& out) const override
    {
        // Checked at both ends before the cast to size_t, which would turn a negative index into a
        // huge one.
        if (index < 0 || index >= static_cast<int>(domains.size())) return LT_NOT_FOUND;
        out = domains[static_cast<size_t>(index)];
        return LT_NO_ERROR;
    }
    LtErrorType writeDomain(int index, const LtDomainConfiguration& domain) override
    {
        if (index < 0 || index >= static_cast<int>(domains.size())) return LT_NOT_FOUND;
        domains[static_cast<size_t>(index)] = domain;
        return LT_NO_ERROR;
    }
    LtErrorType readAddress(int index, LtAddressConfiguration& out) const override
    {
        // The entry is filled in before the index is judged, so a caller must go by the result.
        // Indexes up to 14 are found.
        out = LtAddressConfiguration(index);
        return index < 15 ? LT_NO_ERROR : LT_NOT_FOUND;
    }
    LtErrorType writeAddress(int index, const LtAddressConfiguration&) override
    {
        return index < 15 ? LT_NO_ERROR : LT_NOT_FOUND;
    }
    LtErrorType readNvConfig(int index, LtNetworkVariableConfiguration& out) const override
    {
        auto it = nvConfigs.find(index);
        if (it == nvConfigs.end()) return LT_NOT_FOUND;
        out = it->second;
        return LT_NO_ERROR;
    }
    LtErrorType writeNvConfig(int index, const LtNetworkVariableConfiguration& config) override
    {
        // Only an entry that exists is replaced. This is what makes a write to variable 4 fail
        // while alias 4, entry 304, succeeds.
        if (nvConfigs.count(index) == 0) return LT_NOT_FOUND;
        nvConfigs[index] = config;
        return LT_NO_ERROR;
    }
    int nvCapacity() const override { return 300; }
    // Accepts the address table whatever the range, so a test can tell a known table from an
    // unknown one but not which entries were cleared.
    bool clearTable(int table, int, int) override { return table == NmServer::TABLE_ADDRESS; }
    bool readStructure(int mode, int offset, int count, std::vector<byte>& out) const override
    {
        // Any mode other than the configuration reads the 41-byte image. An unknown mode would
        // therefore succeed here, and its refusal in the tests has to come from the server.
        const byte* image = mode == NmServer::MODE_CONFIG ? configStructure : readOnly;
        const int size = mode == NmServer::MODE_CONFIG ? 64 : 41;
        // The end is compared, not the start: offset 0x3F with a count of 2 ends at 65 and is
        // refused, though the offset itself lies inside the 64 bytes.
        if (offset + count > size) return false;
        out.assign(image + offset, image + offset + count);
        return true;
    }
    bool writeStructure(int mode, int offset, const byte* data, int count) override
    {
        byte* image = mode == NmServer::MODE_CONFIG ? configStructure : readOnly;
        const int size = mode == NmServer::MODE_CONFIG ? 64 : 41;
        // The first six bytes of the read-only image hold the Neuron ID and refuse a write, even
        // one that would fit.
        if (offset + count > size || (mode == NmServer::MODE_READ_ONLY && offset < 6)) return false;
        std::memcpy(image + offset, data, static_cast<size_t>(count));
        return true;
    }
    int memoryWindow(int address, int count) const override
    {
        // Returns 0 when the range misses the window, 1 when it lies wholly inside and -1 when it
        // crosses an edge. Four bytes from 0x3FFE end at 0x4002, past the base of 0x4000, but
        // begin below it, so they give -1.
        if (address >= windowBase + windowSize || address + count <= windowBase) return 0;
        return address >= windowBase && address + count <= windowBase + windowSize ? 1 : -1;
    }
    void readMemory(int address, int count, std::vector<byte>& out) const override
    {
        out.clear();
        for (int i = 0; i < count; ++i) {
            auto it = memory.find(address + i);
            out.push_back(it == memory.end() ? 0 : it->second);
        }
    }
    void writeMemory(int address, int count, const byte* data) override
    {
        for (int i = 0; i < count; ++i) memory[address + i] = data[i];
    }
    bool toApplication(NmServer::WindowRequest kind, int, int address, std::vector<byte> data,
                       const RxContext&) override
    {
        // Addresses are written in decimal: 0x4010 becomes 16400. The size is that of the data
        // passed along, which for a read must have the length asked for as well.
        applicationRequests.push_back((kind == NmServer::WINDOW_READ ? "read " : "write ") + std::to_string(address) +
                                      " " + std::to_string(data.size()));
        return applicationTakes;
    }
    bool writeNvByIndex(int index, const byte* value, int length, const RxContext&) override
    {
        // The variable must exist, but its new value may have another length than the old one; the
        // stored bytes are replaced whole.
        if (nvValues.count(index) == 0) return false;
        nvValues[index].assign(value, value + length);
        return true;
    }
    bool fetchNv(int index, std::vector<byte>& value) const override
    {
        auto it = nvValues.find(index);
        if (it == nvValues.end()) return false;
        value = it->second;
        return true;
    }
    void wink(const RxContext&, const byte*, int) override { ++winks; }
    bool isRouterHalf() const override { return routerHalf; }
    void setRouterMode(int mode) override { routerMode = mode; }
    void readRouteSegment(int domain, bool groups, int offset, byte* eight) const override
    {
        std::memcpy(eight, routes[domain][groups ? 1 : 0] + offset, 8);
    }
    void writeRouteSegment(int domain, bool groups, int offset, const byte* eight) override
    {
        std::memcpy(routes[domain][groups ? 1 : 0] + offset, eight, 8);
    }
    // Keeps the request as it was handed over, so a test can see that the leading 7E is still
    // there.
    void escape(const byte* apdu, int length, const RxContext&) override { escapes.push_back(toHex(apdu, static_cast<size_t>(length))); }

    int winks = 0;
};

class NmServerTest : public ::testing::Test {
protected:
    FakeNode _node;
    NmServer _server{_node};

    // The request in hex; the result, with the answer data in out.
    NmServer::Result run(const std::string& request, std::vector<byte>* out = nullptr)
    {
        // A fresh context and a fresh data buffer for each request. The data is copied to out
        // whatever the result, so a caller looks at the result before trusting it.
        const std::vector<byte> apdu = hex(request);
        RxContext ctx;
        std::vector<byte> data;
        const NmServer::Result result = _server.execute(apdu.data(), static_cast<int>(apdu.size()), ctx, data);
        if (out != nullptr) *out = data;
        return result;
    }
    std::string answer(const std::string& request)
    {
        // An empty string means answered without data. Every result but OK reads as fail,
        // including SILENT and DEFERRED, so tests that need to tell those apart call run instead.
        std::vector<byte> out;
        return run(request, &out) == NmServer::OK ? toHex(out) : "fail";
    }
};

// Silence and failure are different outcomes here: a node that does not match the selector, or
// does not know it, says nothing, while a request without a selector is refused.
TEST_F(NmServerTest, queryIdAnswersOnlyWhatItsSelectorAsksFor)
{
    struct Case {
        const char* name;
        const char* request;
        int state;
        bool selected;
        NmServer::Result result;
    } cases[] = {
        {"0: unconfigured", "61 00", LtStatus::STATE_UNCONFIGURED, false, NmServer::OK},
        {"0: applicationless counts as unconfigured", "61 00", LtStatus::STATE_APPLICATIONLESS, false, NmServer::OK},
        {"0: a configured node is silent", "61 00", LtStatus::STATE_CONFIGURED, true, NmServer::SILENT},
        {"1: selected", "61 01", LtStatus::STATE_CONFIGURED, true, NmServer::OK},
        {"1: not selected", "61 01", LtStatus::STATE_UNCONFIGURED, false, NmServer::SILENT},
        {"2: selected and unconfigured", "61 02", LtStatus::STATE_UNCONFIGURED, true, NmServer::OK},
        {"2: selected but configured", "61 02", LtStatus::STATE_CONFIGURED, true, NmServer::SILENT},
        {"an unknown selector", "61 03", LtStatus::STATE_UNCONFIGURED, true, NmServer::SILENT},
        {"no selector", "61", LtStatus::STATE_UNCONFIGURED, true, NmServer::FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _node.state = c.state;
        _node.selected = c.selected;
        std::vector<byte> out;
        EXPECT_EQ(run(c.request, &out), c.result);
        if (c.result == NmServer::OK) {
            EXPECT_EQ(toHex(out), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E");
        }
    }
    // The selected flag that selectors 1 and 2 look at is set by request 62: 01 turns it on, 00
    // turns it off.
    EXPECT_EQ(answer("62 01"), "");
    EXPECT_TRUE(_node.selected);
    EXPECT_EQ(answer("62 00"), "");
    EXPECT_FALSE(_node.selected);
}

// A read is the code, a mode, a two-byte address with the high byte first, and a count. A write
// has one more byte after the count and then its data. The mode picks the memory or a structure,
// and an absolute address then decides between the image and the application.
TEST_F(NmServerTest, memoryRequestsGoToTheImageTheStructuresOrTheApplicationsWindow)
{
    // The next address is left unset and reads as 0, which gives the answer AB 00.
    _node.memory[0x2000] = 0xAB;
    // Offset 55 is 0x37, the one the configuration case reads.
    _node.configStructure[55] = 0x02;
    struct Case {
        const char* name;
        std::string request;
        const char* answer;        // "deferred" when the application serves it
        const char* application;   // what it was asked, "" for nothing
    } cases[] = {
        {"absolute, outside the window", "6D 00 20 00 02", "AB 00", ""},
        {"absolute, inside the window", "6D 00 40 10 04", "deferred", "read 16400 4"},
        {"absolute, across the window's edge", "6D 00 3F FE 04", "fail", ""},
        {"absolute, past the end of memory", "6D 00 FF FE 04", "fail", ""},
        {"more than a response holds", "6D 00 20 00 E5", "fail", ""},
        {"the configuration structure", "6D 02 00 37 01", "02", ""},
        {"past the configuration structure", "6D 02 00 3F 02", "fail", ""},
        {"an unknown mode", "6D 05 00 00 01", "fail", ""},
        {"without its count", "6D 00 20 00", "fail", ""},
        {"write inside the window", "6E 00 40 00 02 00 01 02", "deferred", "write 16384 2"},
        {"write of blocks: the count is in sixteens", "6E 07 20 00 01 00 " + std::string(96, '7'), "", ""},
        {"write without all its data", "6E 00 20 00 03 00 01 02", "fail", ""},
        {"write of the Neuron ID", "6E 01 00 00 01 00 FF", "fail", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a request refused or served by the server itself shows as
        // an empty string.
        _node.applicationRequests.clear();
        std::vector<byte> out;
        const NmServer::Result result = run(c.request, &out);
        const std::string got = result == NmServer::DEFERRED ? "deferred" : result == NmServer::OK ? toHex(out) : "fail";
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(_node.applicationRequests.empty() ? "" : _node.applicationRequests[0], c.application);
    }
    // The block write carries 48 bytes of 0x77 with a count of 1. One block is 16 bytes, so 0x2000
    // to 0x200F are written and the surplus is left out.
    EXPECT_EQ(_node.memory[0x2000 + 15], 0x77) << "sixteen bytes written by one block";
    EXPECT_EQ(_node.memory.count(0x2000 + 16), 0u);
    _node.applicationTakes = false;
    EXPECT_EQ(run("6D 00 40 10 04"), NmServer::FAIL) << "a request the application cannot take now fails at once";
}

// An index below 255 takes one byte. FF announces a two-byte index, high byte first: FF 01 2C is
// 256 + 44 = 300.
TEST_F(NmServerTest, variableIndexesComeInOneOrThreeBytesAndAFetchEchoesTheForm)
{
    _node.nvValues[5] = {0x0A, 0x28};
    _node.nvValues[300] = {0x01};
    EXPECT_EQ(answer("73 05"), "05 0A 28");
    EXPECT_EQ(answer("73 FF 01 2C"), "FF 01 2C 01");
    EXPECT_EQ(answer("73 FF 00 05"), "FF 00 05 0A 28") << "the long form of a small index";
    EXPECT_EQ(answer("73 FF 01"), "fail") << "a long form cut short";
    EXPECT_EQ(answer("73 06"), "fail");
    // A write by index carries two index bytes without the leading FF. It is reached through 60 02
    // and through 70 08, and both end in writeNvByIndex.
    EXPECT_EQ(answer("60 02 00 05 11 22"), "");
    EXPECT_EQ(toHex(_node.nvValues[5]), "11 22");
    EXPECT_EQ(answer("70 08 01 2C 33"), "");
    EXPECT_EQ(toHex(_node.nvValues[300]), "33");
    EXPECT_EQ(answer("60 01"), "01 02 01 40") << "query version: 1, version, capabilities";
    EXPECT_EQ(answer("60 09"), "fail");
}

// The state and its offline bit travel in one byte: 0x0C is 4 plus the offline bit and must be
// split into the two fields. Going applicationless from configured gives 4 | 3 = 7, so the
// configured bit survives, while from unconfigured the result is plain 3.
TEST_F(NmServerTest, setNodeModeChangesTheStateAndAsksForTheResetAfterTheAnswer)
{
    struct Case {
        const char* name;
        const char* request;
        int before;
        int after;          // state byte after
        bool reset;
        NmServer::Result result;
    } cases[] = {
        {"offline", "6C 00", 4, 4 | LtStatus::SOFT_OFFLINE, false, NmServer::OK},
        {"reset", "6C 02", 4, 4, true, NmServer::OK},
        {"configured made applicationless keeps its configuration", "6C 03 03", 4, 7, false, NmServer::OK},
        {"unconfigured made applicationless is applicationless", "6C 03 03", 2, 3, false, NmServer::OK},
        {"a state with the offline bit", "6C 03 0C", 2, 4 | LtStatus::SOFT_OFFLINE, false, NmServer::OK},
        {"change state without the state", "6C 03", 4, 4, false, NmServer::FAIL},
        {"an unknown mode", "6C 09", 4, 4, false, NmServer::FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _node.state = c.before;
        // The cases share one node, and the first of them leaves it soft offline; without this the
        // flag would show in the state byte of the next.
        _node.softOffline = false;
        _node.resetRequested = false;
        EXPECT_EQ(run(c.request), c.result);
        EXPECT_EQ(_node.stateByte(), c.after);
        // The fake merely notes the reset, so the state can still be read as the request left it.
        EXPECT_EQ(_node.resetRequested, c.reset);
    }
}

// In C3 the two high bits are set and choose groups and domain 1; the low part is 3, and 3 * 8
// gives offset 24. In 03 both high bits are clear, which means subnets and domain 0.
TEST_F(NmServerTest, routerRequestsAreAHalfsAndTheSegmentByteNamesTableDomainAndPart)
{
    EXPECT_EQ(run("7B 00"), NmServer::FAIL) << "not a router half";
    EXPECT_EQ(run("7E 51"), NmServer::FAIL);
    // From here on the same codes that were refused above are served.
    _node.routerHalf = true;
    EXPECT_EQ(answer("76 C3 01 02 03 04 05 06 07 08"), "");
    EXPECT_EQ(_node.routes[1][1][24], 0x01) << "groups of domain 1, bytes 24-31";
    EXPECT_EQ(answer("7B C3"), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(answer("7B 03"), "00 00 00 00 00 00 00 00") << "the subnets of domain 0 are another table";
    EXPECT_EQ(answer("76 00 01 02"), "fail") << "an update without its eight bytes";
    EXPECT_EQ(answer("74 01"), "");
    EXPECT_EQ(_node.routerMode, 1);
    // Deferred, because the server gives no answer of its own: the whole request is passed to the
    // node's escape.
    EXPECT_EQ(run("7E 51"), NmServer::DEFERRED);
    ASSERT_EQ(_node.escapes.size(), 1u);
    EXPECT_EQ(_node.escapes[0], "7E 51");
    EXPECT_EQ(run("7E"), NmServer::FAIL) << "an escape without the inner request";
}

TEST_F(NmServerTest, expandedCommandsReachTheirTablesAndAliasesCountFromTheCapacity)
{
    // Entry 304 is the capacity of 300 plus alias number 4, the index the server must arrive at.
    LtNetworkVariableConfiguration alias(300 + 4, LtNetworkVariableConfigurationBase::ALIAS_KIND, 0);
    _node.nvConfigs[304] = alias;
    // After the table number come the four bytes of the range. Table 3 is accepted and table 9 is
    // not, as the node's clearTable decides; a request without its full range fails.
    EXPECT_EQ(answer("70 20 03 00 00 00 0E"), "");
    EXPECT_EQ(answer("70 20 09 00 00 00 0E"), "fail") << "a table the node does not have";
    EXPECT_EQ(answer("70 20 03 00 00"), "fail") << "a clear without its range";
    EXPECT_EQ(run("70 25 06 00 04 40 12 80 00 00 00 00 00 00 00"), NmServer::OK) << "alias number 4";
    // The selector comes from the bytes 40 12. The bit set in the first is no part of it, which
    // leaves 0x0012.
    EXPECT_EQ(_node.nvConfigs[304].getSelector(), 0x0012);
    EXPECT_EQ(answer("70 25 05 00 04 40 12 80 00 00 00 00 00 00 00"), "fail") << "no variable 4";
    std::vector<byte> out;
    ASSERT_EQ(run("70 26 02 00 01", &out), NmServer::OK);
    // The domain entry follows two bytes that repeat the command and the table, as the next check
    // shows.
    ASSERT_EQ(out.size(), 2u + LtDomainConfiguration::STYLE0_SIZE);
    EXPECT_EQ(toHex(out.data(), 2), "26 02");
    EXPECT_EQ(answer("70 26 03 00 01"), "fail") << "only domains are queried this way";
    EXPECT_EQ(answer("70 99"), "fail");
    EXPECT_EQ(answer("70"), "") << "0x70 alone is a wink";
    EXPECT_EQ(_node.winks, 1);
}

// Covers the requests without a test of their own, with the node in its initial state: configured,
// and with both domain entries unused.
TEST_F(NmServerTest, plainRequestsOfEveryKindAnswerOrFail)
{
    std::vector<byte> out;
    ASSERT_EQ(run("51", &out), NmServer::OK);
    ASSERT_EQ(out.size(), static_cast<size_t>(LtStatus::WIRE_SIZE));
    EXPECT_EQ(out[11], LtStatus::STATE_CONFIGURED) << "the node state byte of the status";
    ASSERT_EQ(run("6A 01", &out), NmServer::OK);
    ASSERT_EQ(out.size(), static_cast<size_t>(LtDomainConfiguration::STYLE0_SIZE));
    // The top bit of byte 8 marks an entry as unused; a domain entry that was just constructed has
    // it set.
    EXPECT_NE(out[8] & 0x80, 0) << "an entry not in use";
    // The failing indexes lie beyond the node's tables: 6A 02 asks for a third domain out of two,
    // and 67 14 for address 20 where 14 is the last.
    struct Case {
        const char* request;
        const char* answer;
    } cases[] = {
        {"53", ""},
        {"59", "13 01 02 03 04"},
        {"6A 02", "fail"},
        {"67 14", "fail"},
        {"6F 01", ""},
        {"4F", "fail"},
        {"7F", "fail"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.request), c.answer) << c.request;
}

} // namespace
} // namespace lonstack_test
