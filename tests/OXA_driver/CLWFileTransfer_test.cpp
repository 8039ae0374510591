// The driver's file-transfer client against simulated devices that serve their files by
// direct memory access and through the file-transfer protocol: what it reads, what it
// writes, how it ends when the far side goes quiet, and which threads do the sending.

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/FileTransferTestSupport.h"
#include "OXA_driver/LonBusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::CLWFileTransfer;
using lon_driver::DriverDevice;
using lon_driver::FileTransferContext;
using lonstack::byte;

namespace {

std::vector<byte> pattern(size_t size, int seed)
{
    std::vector<byte> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<byte>(seed + 7 * static_cast<int>(i));
    return out;
}

std::string hexOf(const std::vector<byte>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (byte b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::vector<byte> bytesOf(const base::Buffer& buffer)
{
    return std::vector<byte>(buffer.getData(), buffer.getData() + buffer.getSize());
}

const std::vector<byte> kFile0 = pattern(200, 1);
const std::vector<byte> kFile1 = pattern(40, 50);
const std::vector<byte> kWholePackets = pattern(192, 9);

// Direct access with both directory versions; the protocol with a sequential and a
// random-access server. Variables 0, 1 and 2 are each server's request, status and
// position; the directories' variables are 3 and 7.
std::string network(int latencyMs = 0)
{
    const std::string f0 = hexOf(kFile0);
    const std::string f1 = hexOf(kFile1);
    return R"({
    "segments": {"tp1": {"latencyMs": )" +
           std::to_string(latencyMs) + R"(}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "direct1", "neuronId": "0C0000000001", "programId": "9000010203040701", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 21}],
         "files": {"directoryNv": 3, "version": 1, "entries": [{"index": 0, "type": 1, "hex": ")" +
           f1 + R"("}]}},
        {"name": "direct2", "neuronId": "0C0000000002", "programId": "9000010203040702", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 22}],
         "files": {"directoryNv": 7, "version": 2, "address": "0x6000", "entries": [
             {"index": 0, "type": 1, "hex": ")" +
           f0 + R"("}, {"index": 1, "type": 2, "hex": ")" + f1 + R"("}]}},
        {"name": "ftp", "neuronId": "0C0000000003", "programId": "9000010203040703", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 23}],
         "files": {"protocol": true, "requestNv": 0, "statusNv": 1, "entries": [
             {"index": 0, "type": 1, "name": "values", "hex": ")" +
           f0 + R"("}, {"index": 1, "type": 2, "hex": ")" + f1 + R"("},
             {"index": 2, "type": 2, "hex": ")" + hexOf(kWholePackets) + R"("}]}},
        {"name": "ftpr", "neuronId": "0C0000000004", "programId": "9000010203040704", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 24}],
         "files": {"protocol": true, "requestNv": 0, "statusNv": 1, "positionNv": 2, "entries": [
             {"index": 0, "type": 1, "hex": ")" +
           f0 + R"("}]}}
    ]})";
}


// A variable's data point as the driver would have it from the device's interface.
std::string special(int index, const std::string& type)
{
    return lonDp(index, 0x3FFF - index, kLonType + type);
}

// A configuration property of two bytes in file 0.
std::string property(int offset)
{
    return R"({"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,"direction":"inout",)"
           R"("handle":-1,"address":{"fileIndex":0,"fileOffset":)" +
           std::to_string(offset) + "}}";
}

FileTransferContext context(const FileTransferContext::RangeList& reads,
                            const FileTransferContext::RangeList& writes = {})
{
    FileTransferContext c;
    c.fileIndex = 0;
    c.fileType = 1;
    c.readRanges = reads;
    c.writeRanges = writes;
    return c;
}

class CLWFileTransferTest : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi(network(latencyMs()));
    }
    void TearDown() override
    {
        // What the simulated servers still send runs out first: a node stopped with a
        // packet in flight never hears of its completion and keeps its tag.
        net.segment("tp1")->setDown(false);
        for (int step = 0; step < 100; ++step) {
            clock.clock().advance(256);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        LonSimFixture::TearDown();
    }
    virtual int latencyMs() const { return 0; }

    // The protocol server answers a status poll only once the clock has moved, within a
    // transaction timer: a longer hold would leave every try unanswered, so that the
    // transfer ran out or not depending on how far the clock jumped past each retry.
    void holdStatusPolls() { setFault("ftp", R"({"code": "0x73", "do": "delayMs", "value": 32})"); }

    CLWFileTransfer& engine() { return *driver->getFileTransfer(); }

    // The device of the simulated node with the given variables, and a property at offset 4.
    DriverDevice* device(int id, const std::string& neuronId, int subnet, int node,
                         const std::vector<std::pair<std::string, std::string>>& variables)
    {
        auto dps = variables;
        dps.emplace_back("cp", property(4));
        return putDevice(id, lonAddress(neuronId, subnet, node), lonFb(dps));
    }
    DriverDevice* direct(int id, const std::string& neuronId, int node, int directoryNv)
    {
        return device(id, neuronId, 1, node, {{"dir", special(directoryNv, "SNVT_address")}});
    }
    // The protocol's variables; with a position variable when random.
    DriverDevice* protocol(int id, const std::string& neuronId, int node, bool random)
    {
        std::vector<std::pair<std::string, std::string>> variables = {{"req", special(0, "SNVT_file_req")},
                                                                      {"st", special(1, "SNVT_file_status")}};
        if (random) variables.emplace_back("pos", special(2, "SNVT_file_pos"));
        return device(id, neuronId, 1, node, variables);
    }
    void setProperty(int id, const std::string& hex)
    {
        dp(id, "cp")->datChangeable()->setValue(json::Value(hex));
    }

    // Runs the call, which pumps the driver's loop, while the stack's clock moves on in steps.
    // Before each step the driver's thread has taken what it was sent, so a transfer's end is
    // seen about at the stack time it was made, however loaded the machine. While hold says
    // so, the clock stands still.
    void withClockPaced(const std::function<void()>& call, const std::atomic<uint64_t>& step,
                        const std::function<bool()>& hold = {})
    {
        base::MessageQueue* queue = driver->getMessageQueue();
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            for (uint64_t moved = 0; !done.load() && moved < 600000;) {
                for (int wait = 0; wait < 2000 && !done.load() && queue->getSize() > 0; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (!hold || !hold()) {
                    const uint64_t ms = step.load();
                    clock.clock().advance(ms);
                    moved += ms;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        call();
        done = true;
        ticker.join();
    }

    // Starts the transfer and runs the driver's loop, with the stack's clock moving, until
    // the device has its report.
    CLWFileTransfer::Report run(DriverDevice* target, const FileTransferContext& what, uint64_t stepMs = 8)
    {
        TransferReports reports(engine());
        bool ended = false;
        const std::atomic<uint64_t> step{stepMs};
        withClockPaced(
            [&] {
                engine().StartFileTransfer(target, what);
                ended = pumpUntil([&] { return reports.count() > 0; }, 20000);
            },
            step);
        EXPECT_TRUE(ended) << "the transfer never ended";
        EXPECT_TRUE(engine().isIdle());
        EXPECT_EQ(1u, reports.count());
        return reports.first();
    }

    // The request types the node's file-request variable took, in order, once it took as
    // many as expected (the last ones are sent without waiting for them).
    std::string requestTypes(const std::string& node, const std::string& expected)
    {
        const size_t count = expected.empty() ? 0 : (expected.size() + 1) / 3;
        net.log().waitForCount(fileRequest(node), count, 5000);
        std::string out;
        for (const auto& r : net.calls(fileRequest(node))) out += (out.empty() ? "" : " ") + r.data.substr(0, 2);
        return out;
    }
    static lonstack::sim::CallFilter fileRequest(const std::string& node)
    {
        return [node](const lonstack::sim::CallRecord& c) {
            return c.node == node && c.event == lonstack::sim::CallRecord::NV_WRITE && c.nv == "nviFileRequest";
        };
    }
    size_t positionsTaken(const std::string& node)
    {
        return net
            .calls([&](const lonstack::sim::CallRecord& c) {
                return c.node == node && c.event == lonstack::sim::CallRecord::NV_WRITE && c.nv == "nviFilePos";
            })
            .size();
    }
    // File 0 of a protocol node lies behind the directory of its entries.
    std::vector<byte> protocolFile0(const std::string& node, int entries)
    {
        const auto& files = net.node(node)->spec().files;
        return net.node(node)->memory(files.address + 2 + entries * 6, 200);
    }
};

std::vector<byte> slice(const std::vector<byte>& bytes, size_t offset, size_t length)
{
    return std::vector<byte>(bytes.begin() + static_cast<long>(offset),
                             bytes.begin() + static_cast<long>(offset + length));
}

TEST_F(CLWFileTransferTest, DirectAccessReadsTheRangesThroughEitherDirectoryVersion)
{
    const struct {
        const char* name;
        int id;
        const char* neuronId;
        int node;
        int directoryNv;
        const std::vector<byte>& file;
    } cases[] = {
        {"version 1", 5, "0C0000000001", 21, 3, kFile1},
        {"version 2", 6, "0C0000000002", 22, 7, kFile0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverDevice* target = direct(c.id, c.neuronId, c.node, c.directoryNv);
        ASSERT_NE(nullptr, target);
        // A range of 11 bytes and one longer, read in pieces of at most 11.
        const auto report = run(target, context({{0, 11}, {20, 15}}));
        EXPECT_TRUE(report.success);
        EXPECT_FALSE(report.write);
        ASSERT_EQ(c.file.size(), report.data.getSize()) << "the buffer takes the directory's size";
        const auto data = bytesOf(report.data);
        EXPECT_EQ(slice(c.file, 0, 11), slice(data, 0, 11));
        EXPECT_EQ(slice(c.file, 20, 15), slice(data, 20, 15));
        EXPECT_EQ(std::vector<byte>(9, 0), slice(data, 11, 9)) << "what no range asked for stays unread";
    }
}

TEST_F(CLWFileTransferTest, DirectAccessWritesTheDataPointsValuesIntoTheFile)
{
    DriverDevice* target = direct(6, "0C0000000002", 22, 7);
    ASSERT_NE(nullptr, target);
    setProperty(6, "AABB");
    const auto report = run(target, context({}, {{4, 2}}));
    EXPECT_TRUE(report.success);
    EXPECT_TRUE(report.write);
    const int file0 = 0x6000 + 2 + 2 * 6;
    EXPECT_EQ((std::vector<byte>{kFile0[3], 0xAA, 0xBB, kFile0[6]}), net.node("direct2")->memory(file0 + 3, 4));
    // Only the range went out.
    const auto writes = net.calls([](const lonstack::sim::CallRecord& r) {
        return r.node == "direct2" && r.event == lonstack::sim::CallRecord::MEMORY_WRITE;
    });
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ("AABB", writes[0].data);
}

TEST_F(CLWFileTransferTest, DirectAccessWinsOverTheProtocolAndAFailedRequestFailsTheRead)
{
    // The direct node serves the protocol's variables too; a directory variable decides.
    DriverDevice* target = device(5, "0C0000000001", 1, 21,
                                  {{"dir", special(3, "SNVT_address")},
                                   {"req", special(0, "SNVT_file_req")},
                                   {"st", special(1, "SNVT_file_status")}});
    ASSERT_NE(nullptr, target);
    auto report = run(target, context({{0, 4}}));
    EXPECT_TRUE(report.success);
    EXPECT_EQ("", requestTypes("direct1", "")) << "no file request was sent";
    // A memory read that is refused ends the read as failed.
    setFault("direct1", R"({"code": "0x6D", "do": "failCode"})");
    report = run(target, context({{0, 4}}));
    EXPECT_FALSE(report.success);
}

TEST_F(CLWFileTransferTest, ASequentialReadTakesTheWholeFileInSeveralWindows)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    const int32_t before = engine().getArrivedCount();
    const auto report = run(target, context({{4, 2}}));
    EXPECT_TRUE(report.success);
    EXPECT_EQ(CLWFileTransfer::STOP_RECEIVED, report.stopStatus);
    EXPECT_EQ(kFile0, bytesOf(report.data));
    EXPECT_EQ(7, engine().getArrivedCount() - before) << "six packets of 32 bytes and one of 8";
    EXPECT_EQ((FileTransferContext::RangeList{{4, 2}}), report.ranges);
    // Lookup, read, end.
    EXPECT_EQ("04 00 02", requestTypes("ftp", "04 00 02"));
}

TEST_F(CLWFileTransferTest, AFileOfWholePacketsEndsWithTheEmptyPacketAnsweredSoTheNextReadRuns)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    FileTransferContext what = context({{0, 192}});
    what.fileIndex = 2;
    // Before, the read ended at the last whole packet: the sender's empty one went
    // unanswered, it failed later, and took the next transfer with it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto report = run(target, what);
        EXPECT_TRUE(report.success);
        EXPECT_EQ(CLWFileTransfer::STOP_RECEIVED, report.stopStatus);
        EXPECT_EQ(kWholePackets, bytesOf(report.data));
    }
}

TEST_F(CLWFileTransferTest, ARandomReadSendsAPositionForEachRangeAndTakesItsSector)
{
    DriverDevice* target = protocol(8, "0C0000000004", 24, true);
    ASSERT_NE(nullptr, target);
    // One range of two windows, one of a single packet, one that ends at the file's end.
    const auto report = run(target, context({{0, 200 - 8}, {196, 2}, {198, 2}}));
    EXPECT_TRUE(report.success);
    EXPECT_EQ(3u, positionsTaken("ftpr"));
    std::vector<byte> expected = kFile0;
    std::fill(expected.begin() + 192, expected.begin() + 196, 0);
    EXPECT_EQ(expected, bytesOf(report.data)) << "the gap between the first two sectors is not read";
    EXPECT_EQ("04 05 02", requestTypes("ftpr", "04 05 02"));
}

TEST_F(CLWFileTransferTest, ARandomWriteSendsEachRangeAfterItsPosition)
{
    DriverDevice* target = protocol(8, "0C0000000004", 24, true);
    ASSERT_NE(nullptr, target);
    setProperty(8, "AABB");
    const auto report = run(target, context({}, {{4, 2}}));
    EXPECT_TRUE(report.success);
    EXPECT_TRUE(report.write);
    EXPECT_EQ(1u, positionsTaken("ftpr"));
    EXPECT_EQ("06 02", requestTypes("ftpr", "06 02")) << "no read before a random write";
    std::vector<byte> expected = kFile0;
    expected[4] = 0xAA;
    expected[5] = 0xBB;
    EXPECT_EQ(expected, protocolFile0("ftpr", 1)) << "only the range changed";
}

TEST_F(CLWFileTransferTest, ARandomWriteBeyondTheFileEndsWithTheRefusedSeek)
{
    // Found by the fuzz test: the refusal was not looked at and no tick ran, so the engine
    // stayed busy for ever.
    DriverDevice* target = protocol(8, "0C0000000004", 24, true);
    ASSERT_NE(nullptr, target);
    const auto report = run(target, context({}, {{249, 1}}));
    EXPECT_FALSE(report.success);
    EXPECT_TRUE(report.write);
    EXPECT_EQ(CLWFileTransfer::STOP_SEEK_REFUSED, report.stopStatus);
    EXPECT_EQ(kFile0, protocolFile0("ftpr", 1));
}

TEST_F(CLWFileTransferTest, ASequentialWriteReadsTheFileThenWritesItWholeWithTheValuesMerged)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    setProperty(7, "AABB");
    const auto report = run(target, context({}, {{4, 2}}));
    EXPECT_TRUE(report.success);
    EXPECT_TRUE(report.write);
    EXPECT_EQ((FileTransferContext::RangeList{{4, 2}}), report.ranges);
    // Lookup and read, end; write and end.
    EXPECT_EQ("04 00 02 01 02", requestTypes("ftp", "04 00 02 01 02"));
    std::vector<byte> expected = kFile0;
    expected[4] = 0xAA;
    expected[5] = 0xBB;
    EXPECT_EQ(expected, protocolFile0("ftp", 3)) << "the rest of the file as it was read";
    // The engine is ready for the next one, and a read gives the file as written.
    const auto again = run(target, context({{0, 8}}));
    EXPECT_TRUE(again.success);
    EXPECT_EQ(expected, bytesOf(again.data));
}

TEST_F(CLWFileTransferTest, ASequentialWriteWhoseReadFailsWritesNothing)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    setProperty(7, "AABB");
    // The server knows no file 5: the lookup answers "no such file".
    FileTransferContext what = context({}, {{4, 2}});
    what.fileIndex = 5;
    const auto report = run(target, what);
    EXPECT_FALSE(report.success);
    EXPECT_TRUE(report.write) << "reported as a failed write";
    EXPECT_EQ(CLWFileTransfer::STOP_NO_SUCH_FILE, report.stopStatus);
    EXPECT_EQ("04 02", requestTypes("ftp", "04 02")) << "no write was opened";
    EXPECT_EQ(kFile0, protocolFile0("ftp", 3));
}

TEST_F(CLWFileTransferTest, ADirectoryLookupNobodyAnswersEndsAfterFiveTicks)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    // The status is never read back.
    setFault("ftp", R"({"code": "0x73", "do": "silence"})");
    const uint64_t start = clock.clock().monotonicMs();
    const auto report = run(target, context({{0, 4}}));
    const uint64_t took = clock.clock().monotonicMs() - start;
    EXPECT_FALSE(report.success);
    EXPECT_FALSE(report.write);
    EXPECT_EQ(CLWFileTransfer::STOP_PACKET_FAILED, report.stopStatus);
    // Five ticks of a second, and the one poll that was still waiting for its answer.
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 5000u + 3000u);
}

TEST_F(CLWFileTransferTest, AnAnnouncedFileTooLargeForABufferEndsTheRead)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    // A directory answer announcing 2 MiB; the server never hears the request (the update
    // of its request variable, selector 0x3FFF, is lost), so the answer stays.
    setFault("ftp", R"({"code": "0xBF", "do": "silence"})");
    std::string huge = "01" "0003" "0000" + std::string(32, '0') + "00200000" "0001";
    ASSERT_EQ(lonstack::LT_NO_ERROR, net.setNv("ftp", "nvoFileStatus", huge));
    const auto report = run(target, context({{0, 4}}));
    EXPECT_FALSE(report.success);
    EXPECT_EQ(CLWFileTransfer::STOP_SEND_FAILED, report.stopStatus);
    EXPECT_EQ(0u, report.data.getSize());
}

TEST_F(CLWFileTransferTest, ABusyEngineTurnsASecondTransferAwayAndFinishesTheFirst)
{
    DriverDevice* first = protocol(7, "0C0000000003", 23, false);
    DriverDevice* second = direct(6, "0C0000000002", 22, 7);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(engine().isIdle());
    TransferReports collected(engine());
    auto count = [&] { return collected.count(); };
    // The status poll is not answered before the clock moves: the first transfer runs.
    holdStatusPolls();
    engine().StartFileTransfer(first, context({{0, 4}}));
    EXPECT_FALSE(engine().isIdle());
    engine().StartFileTransfer(second, context({{0, 4}}));
    EXPECT_EQ(1u, count()) << "the second is reported failed at once";
    EXPECT_FALSE(engine().isIdle());
    withClockRunning([&] { EXPECT_TRUE(pumpUntil([&] { return count() == 2; }, 20000)); });
    const auto reports = collected.all();
    ASSERT_EQ(2u, reports.size());
    EXPECT_FALSE(reports[0].success);
    EXPECT_TRUE(reports[1].success);
    EXPECT_EQ(kFile0, bytesOf(reports[1].data));
    EXPECT_TRUE(engine().isIdle());
}

TEST_F(CLWFileTransferTest, ADeviceWhoseFileFindsTheEngineBusyTriesAgainEverySecond)
{
    DriverDevice* first = protocol(7, "0C0000000003", 23, false);
    DriverDevice* waiting = direct(6, "0C0000000002", 22, 7);
    ASSERT_TRUE(first && waiting);
    waiting->readInterfaceFile();
    FileTransferContext* file = waiting->findFileTransfer(0, true);
    file->size = 16;
    ASSERT_TRUE(waiting->requestFileTransfer(0, 0, 0, 4));
    EXPECT_EQ(4000, file->timer.getMillis());
    TransferReports collected(engine());
    holdStatusPolls();
    engine().StartFileTransfer(first, context({{0, 4}}));
    ASSERT_FALSE(engine().isIdle());
    // Busy: the range waits and the timer goes again with a second, twice over.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(waiting->onFileTransferTimer(file->timer));
        EXPECT_TRUE(file->timer.getRunning());
        EXPECT_EQ(1000, file->timer.getMillis());
        ASSERT_EQ(1u, file->readRanges.size());
    }
    EXPECT_EQ(0u, collected.count());
    // Once the first has ended, the next expiry hands the range to the engine.
    withClockRunning([&] { EXPECT_TRUE(pumpUntil([&] { return engine().isIdle(); }, 20000)); });
    ASSERT_EQ(1u, collected.count());
    EXPECT_TRUE(waiting->onFileTransferTimer(file->timer));
    EXPECT_TRUE(file->readRanges.empty());
    withClockRunning([&] { EXPECT_TRUE(pumpUntil([&] { return collected.count() == 2; }, 20000)); });
    const auto reports = collected.all();
    ASSERT_EQ(2u, reports.size());
    EXPECT_TRUE(reports[1].success);
    EXPECT_FALSE(file->timer.getRunning());
}

TEST_F(CLWFileTransferTest, ATransferThatCannotRunIsReportedFailedAtOnce)
{
    // No Neuron ID; no variables of either method.
    DriverDevice* noId = device(9, "000000000000", 1, 30, {{"req", special(0, "SNVT_file_req")}});
    DriverDevice* noMethod = device(10, "0C0000000003", 1, 23, {});
    ASSERT_TRUE(noId && noMethod);
    for (DriverDevice* target : {noId, noMethod}) {
        TransferReports collected(engine());
        engine().StartFileTransfer(target, context({}, {{4, 2}}));
        const auto reports = collected.all();
        ASSERT_EQ(1u, reports.size());
        EXPECT_FALSE(reports[0].success);
        EXPECT_TRUE(reports[0].write);
        EXPECT_TRUE(engine().isIdle());
    }
}

// A reader whose sender stops in the middle of the file: the stack's latency lets the test
// cut the segment once the first packet is in.
class CLWFileTransferSilence : public CLWFileTransferTest {
protected:
    int latencyMs() const override { return 1; }
};

TEST_F(CLWFileTransferSilence, ASenderThatGoesSilentEndsTheReadAfterFiveTicks)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    TransferReports collected(engine());
    auto reported = [&] { return collected.count() > 0; };
    const int32_t before = engine().getArrivedCount();
    uint64_t cut = 0;
    // Millisecond steps until the first packet is in, then faster; the clock waits for the cut,
    // so what the first packet's step did not bring never comes.
    std::atomic<uint64_t> step{1};
    std::atomic<bool> isCut{false};
    withClockPaced(
        [&] {
            engine().StartFileTransfer(target, context({{0, 4}}));
            EXPECT_TRUE(pumpUntil([&] { return engine().getArrivedCount() > before; }, 20000));
            net.segment("tp1")->setDown(true);
            cut = clock.clock().monotonicMs();
            step = 10;
            isCut = true;
            EXPECT_TRUE(pumpUntil(reported, 20000));
        },
        step, [&] { return !isCut.load() && engine().getArrivedCount() > before; });
    const uint64_t took = clock.clock().monotonicMs() - cut;
    ASSERT_TRUE(reported());
    const auto reports = collected.all();
    EXPECT_EQ(CLWFileTransfer::STOP_PACKET_FAILED, reports[0].stopStatus);
    EXPECT_FALSE(reports[0].success);
    EXPECT_LE(took, 6000u) << "five ticks of a second after the last packet";
    EXPECT_TRUE(engine().isIdle());
}

// The stack's application thread hands the engine its packets and completions. While
// another thread holds the stack lock (as a caller inside a request does), they must not
// wait for it: their sends are queued for the engine's worker.
TEST_F(CLWFileTransferSilence, PacketsAndCompletionsDoNotWaitForTheStackLock)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    TransferReports collected(engine());
    lonstack::LtMsgIn packet;
    const byte data[] = {0x05, 1, 2, 3};
    packet.setData(data, 4);
    packet.setServiceType(lonstack::LT_REQUEST);
    const int32_t before = engine().getArrivedCount();
    withClockRunning(
        [&] {
            engine().StartFileTransfer(target, context({{0, 4}}));
            ASSERT_TRUE(pumpUntil([&] { return engine().getArrivedCount() > before; }, 20000));
            {
                CMutexLock guard;
                ASSERT_NE(nullptr, HostNI::getHostNI(guard));
                auto handed = std::async(std::launch::async, [&] {
                    engine().HandleMsgArrives(packet);
                    engine().HandleMsgComplete(true);
                    engine().HandleRespArrives(6);
                });
                EXPECT_EQ(std::future_status::ready, handed.wait_for(std::chrono::seconds(5)))
                    << "a stack callback waited for the stack lock";
                handed.get();
            }
            // Whatever the stray packet did to it, the transfer ends.
            EXPECT_TRUE(pumpUntil([&] { return collected.count() > 0; }, 20000));
        },
        1);
    EXPECT_TRUE(engine().isIdle());
}

TEST_F(CLWFileTransferSilence, AnEngineThatGoesMidTransferTakesItsWorkerAndTimerWithIt)
{
    DriverDevice* target = protocol(7, "0C0000000003", 23, false);
    ASSERT_NE(nullptr, target);
    const int32_t before = engine().getArrivedCount();
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            clock.clock().advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    engine().StartFileTransfer(target, context({{0, 4}}));
    EXPECT_TRUE(pumpUntil([&] { return engine().getArrivedCount() > before; }, 20000));
    // The driver goes with its engine while packets, polls and ticks are still under way;
    // whatever the stack and the timer deliver afterwards finds nothing of it.
    driver.reset();
    for (int i = 0; i < 50; ++i) {
        clock.clock().advance(200);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    ticker.join();
}

TEST(CLWFileTransferEngine, AnIdleEngineGoesWithItsWorker)
{
    // Built and destroyed many times over: the worker is joined every time.
    for (int i = 0; i < 20; ++i) {
        CLWFileTransfer engine;
        EXPECT_TRUE(engine.isIdle());
        engine.HandleMsgComplete(true);
        engine.HandleRespArrives(1);
    }
}

} // namespace
