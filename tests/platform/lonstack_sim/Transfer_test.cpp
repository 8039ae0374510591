// What the host writes into and reads out of simulated devices: an
// application image through the download procedure, and files by direct
// memory access and through the file-transfer protocol.
#include "platform/lonstack_sim/SimTestFixture.h"

#include <map>

using namespace lonstack_test;

namespace {

std::string bytesHex(const std::vector<byte>& bytes)
{
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (byte b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::vector<byte> pattern(size_t size, int seed)
{
    std::vector<byte> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<byte>(seed + 7 * static_cast<int>(i));
    return out;
}

const std::vector<byte> kFile0 = pattern(200, 1);
const std::vector<byte> kFile1 = pattern(40, 50);

std::string description()
{
    return R"({
    "segments": {"tp1": {}},
    "interfaces": {"LON1": {"segment": "tp1", "xcvrId": 4}},
    "nodes": [
        {"name": "dev", "neuronId": "0B0000000001", "programId": "9000010203040601", "attach": {"segment": "tp1"},
         "state": 4, "model": 36, "version": 19, "fullVersion": [19, 0, 0, 1, 2],
         "domains": [{"id": "11", "subnet": 1, "node": 20}],
         "nvs": [{"index": 0, "name": "nviA", "dir": "in", "len": 2}],
         "readOnly": [{"offset": 24, "hex": "0300000000"}]},
        {"name": "direct2", "neuronId": "0B0000000002", "programId": "9000010203040602", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 21}],
         "files": {"directoryNv": 7, "version": 2, "address": "0x6000", "entries": [
             {"index": 0, "type": 1, "hex": ")" + bytesHex(kFile0) + R"("},
             {"index": 1, "type": 2, "hex": ")" + bytesHex(kFile1) + R"("}]}},
        {"name": "direct1", "neuronId": "0B0000000003", "programId": "9000010203040603", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 22}],
         "files": {"directoryNv": 3, "version": 1, "entries": [
             {"index": 0, "type": 1, "hex": ")" + bytesHex(kFile1) + R"("}]}},
        {"name": "ftp", "neuronId": "0B0000000004", "programId": "9000010203040604", "attach": {"segment": "tp1"},
         "state": 4, "domains": [{"id": "11", "subnet": 1, "node": 23}],
         "files": {"protocol": true, "entries": [
             {"index": 0, "type": 1, "name": "values", "hex": ")" + bytesHex(kFile0) + R"("},
             {"index": 1, "type": 2, "hex": ")" + bytesHex(kFile1) + R"("}]}}
    ]})";
}

class TransferTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        startNetwork(description());
        startHost();
    }

    // The direct-access read of a file: the directory's address from its
    // variable, the directory's version and entry, then the file in reads of
    // 11 bytes.
    bool directRead(const LtUniqueId& id, int directoryNv, int fileIndex, std::vector<byte>& out)
    {
        std::vector<byte> where;
        if (!_nm->fetchNvValue(id, directoryNv, where) || where.size() != 2) return false;
        const int directory = (where[0] << 8) | where[1];
        std::vector<byte> head;
        if (!_nm->readMemory(id, 0, directory, 2, head)) return false;
        const int version = head[0] & 0x0F;
        if (version != 1 && version != 2) return false;
        const int entrySize = version == 1 ? 5 : 6;
        std::vector<byte> entry;
        if (!_nm->readMemory(id, 0, directory + 2 + entrySize * fileIndex, entrySize, entry)) return false;
        const int size = (entry[0] << 8) | entry[1];
        const int address = version == 1 ? (entry[3] << 8) | entry[4] : (entry[4] << 8) | entry[5];
        out.clear();
        for (int offset = 0; offset < size; offset += 11) {
            std::vector<byte> piece;
            if (!_nm->readMemory(id, 0, address + offset, std::min(11, size - offset), piece)) return false;
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return true;
    }

    // The request value of the file transfer, with the host as the receiver.
    static std::vector<byte> fileRequest(int type, int index)
    {
        return {static_cast<byte>(type), static_cast<byte>(index >> 8), static_cast<byte>(index), 0, 0, 1,
                static_cast<byte>(126 << 1), 3 << 4, 10 << 4, 1, 0, 0};
    }
    int selectorOf(int index) { return 0x3FFF - index; }
};

TEST_F(TransferTest, directAccessReadsTheFilesOfBothDirectoryVersions)
{
    std::vector<byte> file;
    ASSERT_TRUE(directRead(idOf("0B0000000002"), 7, 0, file));
    EXPECT_EQ(file, kFile0);
    ASSERT_TRUE(directRead(idOf("0B0000000002"), 7, 1, file));
    EXPECT_EQ(file, kFile1);
    ASSERT_TRUE(directRead(idOf("0B0000000003"), 3, 0, file));
    EXPECT_EQ(file, kFile1);
    // A write lands in the memory and is logged.
    ASSERT_TRUE(_nm->writeMemory(idOf("0B0000000002"), 0, 0x6000 + 2 + 12, {0xAA, 0xBB}, 0));
    EXPECT_EQ(_net.node("direct2")->memory(0x6000 + 2 + 12, 3), (std::vector<byte>{0xAA, 0xBB, kFile0[2]}));
    const auto writes = _net.calls([](const CallRecord& r) { return r.event == CallRecord::MEMORY_WRITE; });
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].index, 0x6000 + 14);
    EXPECT_EQ(writes[0].data, "AABB");
}

TEST_F(TransferTest, protocolReadGoesThroughWindowsOfSixPacketsOf32Bytes)
{
    const auto& files = _net.node("ftp")->spec().files;
    const LtUniqueId id = idOf("0B0000000004");
    // The client: each packet in order; a window-end request is answered
    // with the number of the next packet it expects.
    std::mutex mutex;
    std::vector<std::pair<int, size_t>> packets; // window | packet, length
    std::vector<byte> received;
    int expected = 0;
    _host->setResponder([&](const Call& c, std::vector<byte>& data) {
        if (c.code != 0x3E || c.data.empty()) return -1;
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(c.data[0], c.data.size() - 1);
        if ((c.data[0] & 0x0F) == expected) {
            received.insert(received.end(), c.data.begin() + 1, c.data.end());
            expected = expected == 5 ? 0 : expected + 1;
        }
        data.clear();
        return c.service == LT_REQUEST ? (expected == 0 ? 6 : expected) : -1;
    });
    // The directory entry first: status 1 with the size.
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(4, 0)));
    std::vector<byte> status;
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    ASSERT_EQ(status.size(), 27u);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(std::string(status.begin() + 5, status.begin() + 11), "values");
    EXPECT_EQ((status[23] << 8) | status[24], 200);
    // The read: the packets come by themselves.
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(0, 0)));
    ASSERT_TRUE(_host->waitFor([](const std::vector<Call>& calls) {
        int n = 0;
        for (const Call& c : calls) n += c.kind == "msg" && c.code == 0x3E ? 1 : 0;
        return n >= 7;
    }));
    // The transfer ends with status 0 once its last window was answered:
    // the host's answer leaves, the device takes it.
    ASSERT_TRUE(delivered(*_host));
    std::vector<LonTalkNode*> path{_host.get()};
    for (LonTalkNode* node : reach()) path.push_back(node);
    ASSERT_TRUE(settle(path));
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, kFile0);
    const std::vector<std::pair<int, size_t>> windows = {{0x00, 32}, {0x01, 32}, {0x02, 32}, {0x03, 32},
                                                         {0x04, 32}, {0x05, 32}, {0x10, 8}};
    EXPECT_EQ(packets, windows);
    // The window ends went as requests, the other packets without answers.
    int requests = 0;
    for (const Call& c : _host->callsOf("msg")) requests += c.code == 0x3E && c.service == LT_REQUEST ? 1 : 0;
    EXPECT_EQ(requests, 2);
}

TEST_F(TransferTest, protocolWriteLandsInTheFileAndAWrongWindowStopsTheTransfer)
{
    const auto& files = _net.node("ftp")->spec().files;
    const LtUniqueId id = idOf("0B0000000004");
    const std::vector<byte> fresh = pattern(40, 99);
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(1, 1)));
    std::vector<byte> status;
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 4) << "ready to receive";
    EXPECT_EQ(status[11], 1) << "the receiving domain's length";
    EXPECT_EQ(status[12], 1);
    EXPECT_EQ(status[13], 23) << "the device's own subnet/node";
    // Packet 0 (32 bytes), then packet 1 (8 bytes) which ends the file.
    const auto device = toSubnetNode(1, 23, 512, 3);
    std::vector<byte> first{0x00};
    first.insert(first.end(), fresh.begin(), fresh.begin() + 32);
    ASSERT_TRUE(_nm->send(LT_UNACKD, 0x3E, first, device).success);
    std::vector<byte> last{0x01};
    last.insert(last.end(), fresh.begin() + 32, fresh.end());
    const auto answer = _nm->request(0x3E, last, device);
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.code(), 2) << "the next packet it expects";
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 0) << "saved and closed";
    // File 1 lies behind the directory of two entries and file 0.
    EXPECT_EQ(_net.node("ftp")->memory(files.address + 2 + 2 * 6 + 200, 40), fresh);

    // A fresh write with a window out of sequence.
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(1, 1)));
    std::vector<byte> wrong{0x20};
    wrong.insert(wrong.end(), 32, 0x55);
    ASSERT_TRUE(_nm->send(LT_UNACKD, 0x3E, wrong, device).success);
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 7);
    // The directory answers for the file all the same.
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(4, 1)));
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ((status[23] << 8) | status[24], 40);
    // Unknown indexes: the index after the last gives an empty entry, beyond it
    // there is no such file.
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(4, 2)));
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(status[24], 0);
    ASSERT_TRUE(_nm->sendNvUpdate(id, selectorOf(files.requestNv), fileRequest(4, 3)));
    ASSERT_TRUE(_nm->fetchNvValue(id, files.statusNv, status));
    EXPECT_EQ(status[0], 3);
}

// The image file of the download: a header naming model and firmware, then
// records of memory and of network-variable configuration.
struct ImageRecord {
    int address;
    int flags;
    std::vector<byte> data;
};

std::vector<byte> imageFile(int model, int firmware, const std::vector<ImageRecord>& records)
{
    std::vector<byte> file(10, 0);
    file.push_back(static_cast<byte>(model));
    file.push_back(static_cast<byte>(firmware));
    for (const ImageRecord& r : records) {
        file.push_back(static_cast<byte>(r.address >> 8));
        file.push_back(static_cast<byte>(r.address));
        file.push_back(static_cast<byte>(r.data.size()));
        file.push_back(static_cast<byte>(r.flags));
        file.push_back(0);
        file.insert(file.end(), r.data.begin(), r.data.end());
    }
    return file;
}

// The download procedure as the host runs it, with its pauses on the
// manual clock. 0 when done, else the step that failed.
int download(NmTestHost& nm, lonstack::ManualClock& clock, const LtUniqueId& id, const std::vector<byte>& file)
{
    auto pollReset = [&](LtStatus& status) {
        for (int poll = 0; poll < 20; ++poll) {
            clock.advance(1000);
            if (nm.queryStatus(id, status, 0)) return status.getResetCause() != 0;
        }
        return false;
    };
    LtStatus status;
    if (!nm.queryStatus(id, status)) return 1;
    nm.clearStatus(id);
    if (status.getModelNumber() != file[10] || status.getVersionNumber() != file[11]) return 2;
    std::vector<byte> codes;
    std::vector<byte> readOnly;
    if (!nm.readMemory(id, 1, 24, 5, codes) || !nm.readMemory(id, 1, 10, 13, readOnly)) return 3;
    const int c0 = codes[0] & 0x0F;
    const int c1 = codes[1] & 0x0F;
    const size_t chunk = c0 >= 1 && c0 <= 11 ? 11 : (c1 == 0 || c1 >= 12 ? 32 : 11);
    if ((readOnly[0] & 0x80) != 0) return 4;
    if (!nm.setOnline(id, false) || !nm.changeState(id, 3)) return 5;
    if (!nm.queryStatus(id, status) || status.getResetCause() != 0) return 6;
    if (!nm.resetNode(id) || !pollReset(status) || !nm.clearStatus(id)) return 7;
    // Records: memory in chunks; the entries of variables one by one.
    for (size_t at = 12; at + 5 <= file.size();) {
        const int address = (file[at] << 8) | file[at + 1];
        const size_t n = file[at + 2];
        const int flags = file[at + 3];
        const std::vector<byte> data(file.begin() + static_cast<long>(at + 5), file.begin() + static_cast<long>(at + 5 + n));
        at += 5 + n;
        if (flags == 0x02) {
            for (size_t i = 0; i + 3 <= n; i += 3)
                if (!nm.updateNvConfig(id, address + static_cast<int>(i / 3), {data[i], data[i + 1], data[i + 2]}))
                    return 8;
            continue;
        }
        for (size_t offset = 0; offset < n; offset += chunk) {
            const std::vector<byte> piece(data.begin() + static_cast<long>(offset),
                                          data.begin() + static_cast<long>(std::min(n, offset + chunk)));
            if (!nm.writeMemory(id, 0, address + static_cast<int>(offset), piece, (flags & 0x80) != 0 ? 0x10 : 0))
                return 9;
        }
    }
    std::vector<byte> clockByte;
    if (!nm.readMemory(id, 2, 8, 1, clockByte)) return 10;
    if (!nm.recalcChecksum(id) || !nm.queryStatus(id, status)) return 11;
    const int state = (status.getNodeState() & LtStatus::STATE_MASK) == 7 ? 4 : 2;
    if (!nm.changeState(id, state) || !nm.resetNode(id) || !pollReset(status) || !nm.clearStatus(id)) return 12;
    if (!nm.queryStatus(id, status) || (status.getNodeState() & LtStatus::STATE_MASK) == 3) return 13;
    return 0;
}

TEST_F(TransferTest, imageDownloadLeavesTheRecordsInMemoryAndTheDeviceConfigured)
{
    const LtUniqueId id = idOf("0B0000000001");
    const std::vector<ImageRecord> records = {
        {0x4000, 0x00, pattern(40, 3)},
        {0x4028, 0x00, pattern(30, 9)}, // contiguous with the first
        {0x5000, 0x80, pattern(17, 5)}, // after a gap, with the other form
        {0, 0x02, {0xC1, 0x23, 0x0F}},  // the entry of variable 0
    };
    ASSERT_EQ(download(*_nm, _clock.clock(), id, imageFile(36, 19, records)), 0);
    auto* node = _net.node("dev");
    EXPECT_EQ(node->memory(0x4000, 40), records[0].data);
    EXPECT_EQ(node->memory(0x4028, 30), records[1].data);
    EXPECT_EQ(node->memory(0x5000, 17), records[2].data);
    LtNetworkVariableConfiguration config;
    ASSERT_EQ(node->stack()->getNetworkVariableConfiguration(0, config), LT_NO_ERROR);
    EXPECT_EQ(config.getSelector(), 0x0123);
    LtStatus status;
    ASSERT_TRUE(_nm->queryStatus(id, status));
    EXPECT_EQ(status.getNodeState(), LtStatus::STATE_CONFIGURED);
    // The checksum recalculation and the state changes are in the log.
    EXPECT_EQ(received("dev", 0x6F).size(), 1u);
    ASSERT_TRUE(_nm->resetNode(id));
    _clock.clock().advance(100);
    ASSERT_TRUE(_nm->queryStatus(id, status));
    EXPECT_EQ(status.getResetCause(), 0x14);
    // A model the image was not made for is refused before anything is written.
    ASSERT_EQ(download(*_nm, _clock.clock(), id, imageFile(37, 19, records)), 2);
    std::vector<byte> full;
    ASSERT_TRUE(_nm->queryFullVersion(id, full));
    EXPECT_EQ(toHex(full), "13 00 00 01 02");
}

} // namespace
