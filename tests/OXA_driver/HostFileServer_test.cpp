// Our host device's file server end to end on the virtual network: a requester node reads
// a file in windows, asks for the directory, writes out of sequence and asks the node
// object, all through the server's variables and code-62 packets.

#include "OXA_driver/HostFileServerFixture.h"

#include "OXA_driver/FileTransferContext.h"
#include "OXA_driver/NeuronId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::FileXfer;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class HostFileServer : public HostFileServerFixture {};

TEST_F(HostFileServer, AFileIsReadInWindowsOfSixPacketsEachEndingWithARequest)
{
    // Counting from 7 to 206 gives each byte a different value, so a lost, repeated or swapped
    // packet shows in the joined data.
    const std::vector<uint8_t> bytes = counting(200, 7);
    serveFile(0, 0, bytes);
    ASSERT_TRUE(requestFile(FileXfer::READ, 0));
    ASSERT_TRUE(advanceToPackets(7));
    ASSERT_TRUE(advanceToStatus(FileXfer::STOPPED)) << "stopped normally";
    // The header's high digit is the window and the low digit the packet in it. 200 bytes make six
    // packets of 32, which is 192, and one of 8 that opens window 1. The last packet of each
    // window is a request, and the requester's answer to it lets the server go on.
    EXPECT_EQ((std::vector<std::string>{"00 32", "01 32", "02 32", "03 32", "04 32", "05 32 request", "10 8 request"}),
              packets());
    EXPECT_EQ(bytes, packetData());
}

TEST_F(HostFileServer, TheDirectoryAnswersForEachFileAndTheEndOfTheList)
{
    // The path has to be at least 16 characters long, because the first row takes that many from
    // it as the name in the record. The size of 40 appears there as 00000028, followed by the type
    // 0002.
    const std::string path = serveFile(1, 2, counting(40));
    const struct {
        uint16_t index;
        int status;
        std::string rest; // bytes 5 to 26 of the record
    } cases[] = {
        {1, 1, util::BinaryUtils::toString(base::Buffer(reinterpret_cast<const uint8_t*>(path.data()), 16), "") +
                   "000000280002"},
        {0, 1, std::string(32, '0') + "000000000000"},
        {3, 1, std::string(44, '0')},
        {4, 3, ""},
        {200, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(requestFile(FileXfer::DIRECTORY, c.index));
        char index[8];
        std::snprintf(index, sizeof(index), "%04X", c.index);
        std::string record;
        // The status still holds the answer to the row before, so the loop waits until hex digits
        // 6 to 9 carry the index just asked for.
        ASSERT_TRUE(advanceUntil([&] {
            record = readServerNv(nvFileStatus, FileXfer::STATUS_SIZE);
            return record.size() >= 10 && record.substr(6, 4) == index;
        }));
        // 54 digits are 27 bytes: 5 for the head compared below, then 16 of name, 4 of size and 2
        // of type.
        ASSERT_EQ(54u, record.size());
        char head[16];
        std::snprintf(head, sizeof(head), "%02X0003%04X", c.status, c.index);
        EXPECT_EQ(head, record.substr(0, 10));
        // The rows with status 3 leave the rest empty because only the head matters for them.
        if (!c.rest.empty()) {
            EXPECT_EQ(c.rest, record.substr(10));
        }
    }
    EXPECT_TRUE(packets().empty()) << "a directory answer is the status alone";
}

TEST_F(HostFileServer, APacketOfTheWindowAfterNextStopsTheWriteWithSequenceError)
{
    serveFile(1, 1, counting(100));
    ASSERT_TRUE(requestFile(FileXfer::WRITE, 1));
    // Packets are sent only once the server reports the write as running; the request's
    // acknowledgement alone does not mean the server has taken it up.
    ASSERT_TRUE(advanceToStatus(FileXfer::RUNNING));
    ASSERT_TRUE(sendPacket(0x00, counting(32, 0x80)));
    // Header 0x20 is packet 0 of window 2, although window 0 has only just begun and window 1
    // never came.
    ASSERT_TRUE(sendPacket(0x20, counting(32, 0x90)));
    EXPECT_TRUE(advanceToStatus(FileXfer::WINDOW_SEQUENCE));
}

TEST_F(HostFileServer, AWriteThatCannotBeSavedEndsAsFailed)
{
    const std::string unwritable = _temp.path() + "/no/such/folder/values.bin";
    // Creating the file succeeds in spite of the missing folder, so the failure can only appear
    // later, when the written bytes are to be saved.
    ASSERT_TRUE(server->createFile(1, 1, unwritable.c_str(), base::Buffer(8)));
    ASSERT_TRUE(requestFile(FileXfer::WRITE, 1));
    ASSERT_TRUE(advanceToStatus(FileXfer::RUNNING));
    // One packet carries all 8 bytes of the file and goes out as a request, as the last packet of
    // a window does.
    ASSERT_TRUE(sendPacket(0x00, counting(8), lonstack::LT_REQUEST));
    EXPECT_TRUE(advanceToStatus(FileXfer::SEND_FAILED)) << "not stopped normally";
}

TEST_F(HostFileServer, NodeObjectRequestsAreAnsweredWithTheObjectAndItsStatus)
{
    // Each answer begins with the object ID 0x0102 from the request. All four answers differ, so
    // polling for one cannot be satisfied by the answer left from the row before.
    const struct {
        uint8_t request;
        const char* answer;
    } cases[] = {
        {5, "010204000C00"}, // the report mask
        {0, "010200000000"},
        {1, "010204000000"}, // disabled
        {3, "010202000000"}, // not supported
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        ASSERT_TRUE(requestObject(0x0102, c.request));
        ASSERT_TRUE(advanceUntil([&] { return readServerNv(nvObjectStatus, 6) == c.answer; }));
    }
}

TEST_F(HostFileServer, AFileARemoteNodeWritesReachesTheDataPointsOfItsDevice)
{
    serveFile(1, 1, std::vector<uint8_t>(64, 0));
    // The driver's device of the server, with a property in the file.
    const std::string cp = R"({"type":"/~/type/cpCfg","length":2,"address":{"fileIndex":1,"fileOffset":34}})";
    lon_driver::DriverDevice* device =
        putDevice(5, lonAddress(lon_driver::NeuronId(server->getOwnUniqueId()).toString()) +
                         R"(,"interface":"served.xif")",
                  lonFb({{"p", cp}}));
    ASSERT_NE(nullptr, device);
    dropScheduledStarts();
    device->readInterfaceFile();
    lon_driver::FileTransferContext* context = device->findFileTransfer(1, true);
    // No transfer has filled the context, so its size and buffer are set by hand to the 64 bytes
    // of the served file; the written regions need this room to land in.
    context->size = 64;
    context->data = base::Buffer(64);

    ASSERT_TRUE(requestFile(FileXfer::WRITE, 1));
    ASSERT_TRUE(advanceToStatus(FileXfer::RUNNING));
    ASSERT_TRUE(sendPacket(0x00, counting(32, 0x10)));
    ASSERT_TRUE(sendPacket(0x01, counting(32, 0x30), lonstack::LT_REQUEST));
    // drain() runs on each turn so that the driver takes in the regions reported so far. The two
    // regions, 0 to 31 and 32 to 63, must join into a single range of 64 bytes.
    ASSERT_TRUE(advanceUntil([&] {
        drain();
        return context->readRanges.size() == 1 && context->readRanges[0].length == 64;
    }));
    std::vector<uint8_t> written = counting(32, 0x10);
    const std::vector<uint8_t> second = counting(32, 0x30);
    written.insert(written.end(), second.begin(), second.end());
    EXPECT_EQ(util::BinaryUtils::toString(base::Buffer(written.data(), 64), ""),
              util::BinaryUtils::toString(context->data, ""))
        << "each region where it was written";
    EXPECT_EQ(0u, context->readRanges[0].offset);
    ASSERT_TRUE(context->timer.getRunning());
    EXPECT_EQ(1000, context->timer.getMillis());

    // Empties the callback list, so that the comparison below sees only what the timer causes.
    takeCallbacks();
    // The handler is called directly instead of waiting for the 1000 ms to pass.
    ASSERT_TRUE(device->onFileTransferTimer(context->timer));
    // The property lies at offset 34, which is byte 2 of the second packet: 0x30 + 2 = 0x32,
    // followed by 0x33.
    EXPECT_EQ(std::vector<std::string>{value(dp(5, "p"), true, "\"32 33\"")}, takeCallbacks());
    EXPECT_TRUE(advanceToStatus(FileXfer::STOPPED)) << "the write is saved";
}

} // namespace
