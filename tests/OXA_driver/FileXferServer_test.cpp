// The file server of a host device as a network tool sees it: the status record, the
// packets of each window with their addressing and service, the answers to incoming
// packets, directory queries, random-access ranges, stops and the files on disk.

#include "OXA_driver/FileXferTestSupport.h"

#include "kest/TempDir.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kest;
using lon_driver::FileXfer;
using lon_driver::FileXferOwner;
using kest::testing::RecordingFileOwner;
using kest::testing::fileHex;
using lonstack::LtIncomingAddress;
using lonstack::LtMsgIn;
using lonstack::LtMsgOut;
using lonstack::LtRespOut;

namespace {

// Drives one file server through the calls its device would make and compares what it hands back,
// which RecordingFileOwner keeps as statuses, sent packets, responses and written regions. A read
// begins with request(), gets its first packet from continueSending(), and then moves on by one
// packet per abort_transfer(), which these tests call as the completion of the packet in flight.
// respArrives() brings the requester's answer to a window before that completion. A write begins
// the same way but is fed by packet(), and random access needs a position() before each range.
class FileXferServer : public ::testing::Test {
public:
    FileXferServer() : server(&owner)
    {
        // The three id bytes and their length come back in the status record of a read, so the
        // tests can recognise the receiving domain there.
        uint8_t id[3] = {0x11, 0x22, 0x33};
        lonstack::LtDomain domain;
        domain.setDomain(id, 3);
        address.setDomain(domain);
        address.setDomainIndex(0);
    }

    // A file of the given size on disk whose byte i is i, served at the index.
    std::string serve(int32_t index, uint32_t size, uint16_t type = 1, const std::string& name = "file")
    {
        base::Buffer data(size);
        // The values wrap at 256. In files up to that size a byte's value is its offset, so the
        // first data byte of a packet tells where it was read.
        for (uint32_t i = 0; i < size; ++i) data.getData()[i] = static_cast<uint8_t>(i);
        const std::string path = dir.file(name);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before createFile() is given its path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.getData()), size);
        EXPECT_TRUE(server.createFile(index, type, path.c_str(), data));
        return path;
    }

    // A request from node 7 on subnet 3: retries 2, timer code 4 (64 ms).
    void request(uint8_t type, uint16_t index, bool authenticated = false, bool priority = false)
    {
        // The index goes high byte first; the last two bytes are the authentication and priority
        // flags.
        const uint8_t value[12] = {type, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), 0, 0, 0,
                                   0x0F, 0x20, 0x40, 3, authenticated ? uint8_t(1) : uint8_t(0),
                                   priority ? uint8_t(1) : uint8_t(0)};
        server.OpenFileForTransfer(value, 12, address);
    }
    // Moves a transfer to a range: four bytes of position and two of length, each high byte first,
    // so position(60, 8) sends 00 00 00 3C 00 08.
    void position(uint32_t at, uint16_t length)
    {
        const uint8_t value[6] = {uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at),
                                  uint8_t(length >> 8), uint8_t(length)};
        server.SeekFileForTransfer(value, 6, address);
    }
    // An incoming packet of a write; request service asks for an answer.
    bool packet(uint8_t header, size_t length, bool requestService, bool authenticated = false)
    {
        LtMsgIn message;
        message.setCode(62);
        // One header byte precedes the data. The filler 0xA5 is 165, a value that the served files
        // of 40 and 100 bytes do not contain, so overwritten bytes stand out.
        std::vector<uint8_t> data(1 + length, 0xA5);
        data[0] = header;
        message.setData(data.data(), static_cast<int>(data.size()));
        message.setServiceType(requestService ? lonstack::LT_REQUEST : lonstack::LT_UNACKD);
        message.setAuthenticated(authenticated);
        return server.handleMsgArrives(&message);
    }
    // Completes every sent packet until nothing more goes out, answering each window end
    // with the packet count of its window.
    void completeAll()
    {
        // The completion below can append to owner.sent, so the size is read again on each pass
        // and an index is used, which stays valid when the vector grows.
        for (size_t done = 0; done < owner.sent.size(); ++done) {
            LtMsgOut* message = owner.sent[done];
            if (message->getServiceType() == lonstack::LT_REQUEST) {
                lonstack::LtRespIn response;
                // The low four bits of the header are the packet's number in its window, and the
                // answer is the next number expected: header 05 is answered with 6, header 10 with
                // 1.
                response.setCode((message->getData()[0] & 0x0F) + 1);
                server.respArrives(&response);
            }
            server.abort_transfer();
        }
    }
    // Packets as "header:length:service".
    std::vector<std::string> sentPackets() const
    {
        std::vector<std::string> out;
        for (LtMsgOut* m : owner.sent) {
            char text[32];
            // The data length leaves out the header byte. "05:32:3" is packet 5 of window 0 with
            // 32 file bytes, sent with request service; 2 in the last place is unacknowledged
            // service.
            std::snprintf(text, sizeof text, "%02X:%d:%d", m->getData()[0], m->getDataLength() - 1, m->getServiceType());
            out.push_back(text);
        }
        return out;
    }

    // The order of these members matters: the server is given the owner's address when it is
    // built, so the owner has to be declared before it and is destroyed after it.
    kest::testing::TempDir dir{"filexfer"};
    RecordingFileOwner owner;
    LtIncomingAddress address;
    FileXfer server;
};

const int UNACKD = lonstack::LT_UNACKD;
const int REQUEST = lonstack::LT_REQUEST;

TEST_F(FileXferServer, AReadSendsSixPacketsAWindowAndEndsWithTheShortOne)
{
    serve(0, 200);
    request(FileXfer::READ, 0);
    ASSERT_EQ(1u, owner.statuses.size());
    // Running, kind 3, file 0, the receiving domain (id, length) and our subnet and node.
    EXPECT_EQ("04 00 03 00 00 11 22 33 00 00 00 03 05 09 00 00 00 00 00 00 00 00 00 00 00 00 00", owner.statuses[0]);
    // The request only publishes the status and sets the timer; the test then calls
    // continueSending() itself in place of the timer.
    EXPECT_EQ(FileXfer::CONTINUATION_MS, owner.timerMs);
    EXPECT_TRUE(owner.sent.empty()) << "packets wait for the continuation";

    server.continueSending();
    ASSERT_EQ(1u, owner.sent.size());
    server.continueSending();
    EXPECT_EQ(1u, owner.sent.size()) << "nothing new while a packet is in flight";
    completeAll();
    // 200 bytes are 6 * 32 = 192 in window 0 and 8 in window 1. The last packet of a window, and
    // the last of the file, use request service because the sender needs an answer there; the high
    // four bits of the header count the window.
    const std::vector<std::string> expected = {"00:32:" + std::to_string(UNACKD), "01:32:" + std::to_string(UNACKD),
                                               "02:32:" + std::to_string(UNACKD), "03:32:" + std::to_string(UNACKD),
                                               "04:32:" + std::to_string(UNACKD), "05:32:" + std::to_string(REQUEST),
                                               "10:8:" + std::to_string(REQUEST)};
    EXPECT_EQ(expected, sentPackets());
    EXPECT_EQ(0, owner.lastStatus());

    const LtMsgOut& first = *owner.sent[0];
    EXPECT_EQ(62, first.getCode());
    EXPECT_EQ(FileXfer::MESSAGE_TAG, first.getTag()->getIndex());
    EXPECT_EQ(0, first.getAddress().getDomainIndex());
    EXPECT_EQ(3, first.getAddress().getSubnet());
    EXPECT_EQ(7, first.getAddress().getNode());
    EXPECT_EQ(64, first.getAddress().getTxTimer());
    EXPECT_EQ(2, first.getAddress().getRetries());
    // The bytes of the file in order, the second window going on at 192.
    EXPECT_EQ(0x20, owner.sent[1]->getData()[1]);
    EXPECT_EQ(192, owner.sent[6]->getData()[1]);
    // One entry for each of the seven messages allocated; the request did not ask for priority.
    EXPECT_EQ(std::vector<bool>(7, false), owner.allocatedPriority);
}

TEST_F(FileXferServer, TheRequesterAnswerBringsItsMissingPacketsAgain)
{
    serve(0, 100);
    request(FileXfer::READ, 0, true, true);
    server.continueSending();
    // 100 bytes make packets of 32, 32, 32 and 4, so after the first one three completions bring
    // out the rest of the window.
    for (int i = 0; i < 3; ++i) server.abort_transfer();
    ASSERT_EQ(4u, owner.sent.size());
    // The requester lacks packet 1 of the window.
    lonstack::LtRespIn response;
    // The code is the first packet still missing. A window that arrived whole would be answered
    // with 4 here, as completeAll() does.
    response.setCode(1);
    server.respArrives(&response);
    server.abort_transfer();
    ASSERT_EQ(5u, owner.sent.size());
    // Packet 1 again, as full as it was, acknowledged as an authenticated packet that ends no window.
    EXPECT_EQ("01:32:0", sentPackets()[4]);
    EXPECT_TRUE(owner.sent[4]->getAuthenticated());
    EXPECT_EQ(lonstack::LT_ACKD, owner.sent[1]->getServiceType()) << "authenticated packets are acknowledged";
    EXPECT_TRUE(owner.allocatedPriority.back());
}

TEST_F(FileXferServer, FailuresEndAsTheirStatus)
{
    serve(0, 100);
    struct Case {
        const char* what;
        void (*act)(FileXferServer&);
        int status;
    };
    // Each action runs with the first packet in flight. The second lets one completion send packet
    // 1 and then withholds messages, so the failure comes in mid-transfer; the third fails on the
    // first packet after the refusal begins.
    const Case cases[] = {
        {"a failed packet", [](FileXferServer& t) { t.server.messageFailed(); }, FileXfer::PACKET_FAILED},
        {"no message to send",
         [](FileXferServer& t) {
             t.server.abort_transfer();
             t.owner.messagesFree = false;
             t.server.abort_transfer();
         },
         FileXfer::SEND_FAILED},
        {"a send the stack refuses",
         [](FileXferServer& t) {
             t.owner.sendSucceeds = false;
             t.server.abort_transfer();
         },
         FileXfer::SEND_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The owner is shared by all cases and the earlier ones leave it refusing. The server is
        // shared too, so each new request also shows that a failed transfer does not block the
        // next one.
        owner.messagesFree = true;
        owner.sendSucceeds = true;
        request(FileXfer::READ, 0);
        server.continueSending();
        c.act(*this);
        EXPECT_EQ(c.status, owner.lastStatus());
        // Both calls that could bring out another packet are tried after the failure, and the
        // count must not move.
        const size_t sent = owner.sent.size();
        server.continueSending();
        server.abort_transfer();
        EXPECT_EQ(sent, owner.sent.size()) << "a stopped transfer sends nothing more";
    }
}

TEST_F(FileXferServer, AStopWhileAPacketIsInFlightWaitsForItsCompletion)
{
    serve(0, 100);
    request(FileXfer::READ, 0);
    server.continueSending();
    // The stop cannot take effect while packet 0 is out, so the status is still running. The
    // completion then ends the transfer instead of sending packet 1, although 68 bytes are left.
    request(FileXfer::END, 0);
    EXPECT_EQ(FileXfer::RUNNING, owner.lastStatus()) << "published as it was";
    server.abort_transfer();
    EXPECT_EQ(FileXfer::STOPPED, owner.lastStatus());
    EXPECT_EQ(1u, owner.sent.size());
}

TEST_F(FileXferServer, DirectoryQueriesDescribeTheFilesAndNothingBeyond)
{
    serve(0, 200, 7, "tmpl");
    request(FileXfer::DIRECTORY, 0);
    // The entry holds the first 16 characters of the path given to createFile(), not the bare file
    // name. After it come the size, 200 = C8, and the type, 7.
    const std::string name = dir.file("tmpl").substr(0, 16);
    EXPECT_EQ("01 00 03 00 00 " + fileHex(reinterpret_cast<const uint8_t*>(name.data()), 16) + " 00 00 00 C8 00 07",
              owner.statuses.back());
    // Index 3 has no file but still lies in the directory, so it is answered with an entry of
    // zeros. Index 4 lies past its end and gets a different first byte.
    request(FileXfer::DIRECTORY, 3);
    EXPECT_EQ("01 00 03 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", owner.statuses.back());
    request(FileXfer::DIRECTORY, 4);
    EXPECT_EQ("03", owner.statuses.back().substr(0, 2));
    // Each byte takes three characters in the text, so position 9 is byte 3 and the five
    // characters are bytes 3 and 4, the index asked for.
    EXPECT_EQ("00 04", owner.statuses.back().substr(9, 5));
}

TEST_F(FileXferServer, RequestsThatCannotStart)
{
    serve(0, 40);
    const std::string missing = dir.file("gone");
    // Created without serve(), so the server knows file 1 but nothing exists at its path. That is
    // enough to refuse a read, while a write can still open such a file.
    server.createFile(1, 1, missing.c_str(), base::Buffer(8));
    request(FileXfer::READ, 2);
    EXPECT_EQ(FileXfer::OPEN_FAILED, owner.lastStatus()) << "a file that was never made";
    request(FileXfer::READ, 1);
    EXPECT_EQ(FileXfer::OPEN_FAILED, owner.lastStatus()) << "a read of a file not on disk";
    request(FileXfer::READ, 9);
    EXPECT_EQ(FileXfer::OPEN_FAILED, owner.lastStatus());

    // The count is kept because silence is expected: a refusal with a status would add a record.
    const size_t published = owner.statuses.size();
    address.setDomainIndex(LtIncomingAddress::FLEX_DOMAIN);
    request(FileXfer::READ, 0);
    EXPECT_EQ(published, owner.statuses.size()) << "a request in the flex domain is not answered";
    EXPECT_EQ(-1, server.getOpenHandle());
    server.OpenFileForTransfer(reinterpret_cast<const uint8_t*>("\0\0"), 2, address);
    EXPECT_EQ(published, owner.statuses.size()) << "a short value";
}

TEST_F(FileXferServer, AWriteIsAnsweredPacketByPacketAndSavedAtItsEnd)
{
    const std::string path = serve(1, 40, 1, "values");
    request(FileXfer::WRITE, 1);
    EXPECT_EQ(FileXfer::RUNNING, owner.lastStatus());
    EXPECT_TRUE(packet(0x00, 32, false));
    EXPECT_TRUE(packet(0x01, 8, true));
    // Only packet 1 asked for an answer, and it gets its own number plus one.
    EXPECT_EQ(std::vector<int>{2}, owner.responses) << "the next packet it expects";
    // A region reads index@offset+length. The offset is the packet's place times 32, so packet 1
    // lands at 32, and its 8 bytes fill the file's 40 and end the write.
    EXPECT_EQ((std::vector<std::string>{"1@0+32", "1@32+8"}), owner.regions);
    EXPECT_EQ(FileXfer::STOPPED, owner.lastStatus());
    EXPECT_EQ(-1, server.getOpenHandle());
    // Read from disk rather than through the server, since the point is that the end of the write
    // saved the data.
    std::ifstream in(path, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(40, '\xA5'), saved);
    EXPECT_FALSE(packet(0x02, 4, false)) << "no file open";
}

TEST_F(FileXferServer, AWriteThatCannotBeSavedIsNotReportedAsDone)
{
    serve(1, 8, 1, "values");
    // The path's directories do not exist, so the file cannot be opened for saving. One packet of
    // 8 bytes completes the write, and the failure shows only in the final status, which is not
    // the one of a finished write.
    const std::string unwritable = dir.file("no/such/dir/values");
    server.createFile(1, 1, unwritable.c_str(), base::Buffer(8));
    request(FileXfer::WRITE, 1);
    packet(0x00, 8, false);
    EXPECT_EQ(FileXfer::SEND_FAILED, owner.lastStatus());
}

TEST_F(FileXferServer, IncomingPacketsOutOfStepStopTheWrite)
{
    // 400 bytes leave room beyond the 7 * 32 = 224 of the longest case, so that write is still
    // running when its status is checked.
    serve(1, 400, 1, "values");
    struct Case {
        const char* what;
        std::vector<uint8_t> headers;
        bool authenticated;
        int status;
    } cases[] = {
        {"a window ahead of the current one", {0x00, 0x20}, false, FileXfer::WINDOW_SEQUENCE},
        {"the next window before this one is full", {0x00, 0x01, 0x10}, false, FileXfer::WINDOW_SEQUENCE},
        {"an unauthenticated packet on an authenticated write", {0x00, 0x01}, true, FileXfer::UNAUTHENTICATED},
        {"the next window after a full one", {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10}, false, FileXfer::RUNNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the write afresh, so each case begins at window 0 whatever stopped the one
        // before.
        request(FileXfer::WRITE, 1, c.authenticated);
        // The packets are sent without authentication, which is what the third case needs to be
        // refused.
        for (uint8_t header : c.headers) packet(header, 32, header == 0x01);
        EXPECT_EQ(c.status, owner.lastStatus());
    }
    // Skips "1@" and reads the digits up to "+": a packet with header 10 is the seventh, at 6 * 32
    // = 192. This looks at the last case of the table, so that case has to stay last.
    EXPECT_EQ(6 * 32u, static_cast<size_t>(std::stoi(owner.regions.back().substr(2)))) << "where the last packet went";
}

TEST_F(FileXferServer, PacketsDuringAReadChangeNothing)
{
    serve(0, 40);
    request(FileXfer::READ, 0);
    // The packet is not taken while the file is open for reading, and no region is written.
    EXPECT_FALSE(packet(0x00, 8, false));
    EXPECT_TRUE(owner.regions.empty());
}

TEST_F(FileXferServer, ARandomReadSendsEachRangeFromItsPosition)
{
    serve(0, 200);
    request(FileXfer::RANDOM_READ, 0);
    EXPECT_EQ(FileXfer::RANDOM_READY, owner.lastStatus());
    server.continueSending();
    EXPECT_TRUE(owner.sent.empty()) << "nothing before a position";

    // Packet numbers start at 0 again for each range, and its last packet asks for an answer.
    // 150+40 splits into 32 and 8; 190+100 is cut to the 10 bytes left before the end at 200.
    const struct {
        uint32_t at;
        uint16_t length;
        std::vector<std::string> packets;
        uint8_t firstByte;
    } ranges[] = {{40, 10, {"00:10:3"}, 40}, {150, 40, {"00:32:2", "01:8:3"}, 150}, {190, 100, {"00:10:3"}, 190}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.at);
        // completeAll() starts at the first sent packet and sentPackets() lists them all, so
        // packets of the previous range must go first.
        owner.sent.clear();
        position(range.at, range.length);
        EXPECT_EQ(FileXfer::RUNNING, std::stoi(owner.statuses.back().substr(0, 2), nullptr, 16));
        server.continueSending();
        completeAll();
        EXPECT_EQ(range.packets, sentPackets());
        ASSERT_FALSE(owner.sent.empty());
        EXPECT_EQ(range.firstByte, owner.sent[0]->getData()[1]);
        EXPECT_EQ(FileXfer::RANDOM_READY, owner.lastStatus());
    }
    position(200, 4);
    EXPECT_EQ(FileXfer::SEEK_REFUSED, owner.lastStatus()) << "a position at the end";
}

TEST_F(FileXferServer, ARandomWriteTakesTheRangeAtItsPosition)
{
    serve(1, 100, 1, "values");
    request(FileXfer::RANDOM_WRITE, 1);
    EXPECT_EQ(FileXfer::RANDOM_READY, owner.lastStatus());
    position(60, 8);
    EXPECT_EQ(FileXfer::RUNNING, owner.lastStatus());
    // Packet 0 lands at 60, not at 0, because offsets count from the position. Its 8 bytes fill
    // the range, which returns the server to waiting for a position instead of closing the file as
    // a whole-file write does.
    packet(0x00, 8, true);
    EXPECT_EQ(std::vector<std::string>{"1@60+8"}, owner.regions);
    EXPECT_EQ(FileXfer::RANDOM_READY, owner.lastStatus());
    EXPECT_EQ(1, server.getOpenHandle()) << "open for the next range";
    base::Buffer out;
    ASSERT_TRUE(server.readFromFile(1, 60, 8, out));
    EXPECT_EQ(std::string(8, '\xA5'), std::string(reinterpret_cast<const char*>(out.getData()), 8));
}

TEST_F(FileXferServer, AWritePositionedPastTheEndStopsAndWritesNothing)
{
    const struct {
        const char* what;
        uint8_t requestType;
        // The file has 100 bytes, so 100 is the first position outside it and 99 the last inside.
        uint32_t at;
    } cases[] = {
        {"a random write just past the end", FileXfer::RANDOM_WRITE, 100},
        {"a random write far past the end", FileXfer::RANDOM_WRITE, 0x01000000},
        // The request a position belongs to is the last one heard, even one of no known
        // type: the whole-file write stays open and its position moves.
        {"a whole-file write after an unknown request", FileXfer::WRITE, 0x01000000},
    };
    serve(1, 100, 1, "values");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        owner.regions.clear();
        request(c.requestType, 1);
        // This request opens nothing, but it is now the last one heard, so the position that
        // follows is not judged as part of a whole-file write.
        if (c.requestType == FileXfer::WRITE) request(9, 1);
        position(c.at, 8);
        EXPECT_EQ(FileXfer::SEEK_REFUSED, owner.lastStatus());
        for (uint8_t number = 0; number < 2; ++number) packet(number, 8, number == 1);
        // The message is evaluated only when the expectation fails, and then the list has an
        // element, so front() is not called on an empty one.
        EXPECT_TRUE(owner.regions.empty()) << "written at " << owner.regions.front();
        EXPECT_NE(FileXfer::RUNNING, owner.lastStatus());
        EXPECT_NE(FileXfer::RANDOM_READY, owner.lastStatus());
        base::Buffer out;
        ASSERT_TRUE(server.readFromFile(1, 0, 100, out));
        ASSERT_EQ(100u, out.getSize());
        // The file still has its original pattern, which also shows that no earlier case left a
        // byte behind.
        for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint8_t>(i), out.getData()[i]) << "byte " << i;
        server.abort_transfer();
    }
}

TEST_F(FileXferServer, APositionDuringAWholeFileReadStartsItAgain)
{
    serve(0, 40);
    request(FileXfer::READ, 0);
    position(20, 4);
    server.continueSending();
    completeAll();
    // The position at 20 with length 4 is not used: all 40 bytes go out as 32 and 8.
    EXPECT_EQ((std::vector<std::string>{"00:32:2", "01:8:3"}), sentPackets());
    EXPECT_EQ(0, owner.sent[0]->getData()[1]) << "from the beginning";
}

TEST_F(FileXferServer, NodeObjectRequestsAreAnsweredFromTheTable)
{
    const struct {
        uint8_t request;
        // The first two bytes repeat the object index of the request. Code 200 gets the same
        // answer as code 3.
        const char* answer;
    } cases[] = {{0, "00 05 00 00 00 00"}, {1, "00 05 04 00 00 00"}, {2, "00 05 00 00 00 00"},
                 {3, "00 05 02 00 00 00"}, {5, "00 05 04 00 0C 00"}, {7, "00 05 00 00 00 00"},
                 {9, "00 05 00 00 00 00"}, {200, "00 05 02 00 00 00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.request));
        const uint8_t value[3] = {0x00, 0x05, c.request};
        server.handleObjectRequest(value, 3);
        EXPECT_EQ(c.answer, owner.objectStatus);
    }
}

TEST_F(FileXferServer, MemoryShowsTheDirectoryAndTheFilesBehindIt)
{
    serve(0, 10, 3, "tmpl");
    serve(1, 6, 1, "values");
    uint8_t out[32] = {};
    // The directory takes 20 bytes from 32, file 0 follows at 52 to 61 and file 1 at 62 to 67.
    // Address 54 is therefore byte 2 of file 0, and a read of 4 at 60 would run into file 1. A
    // read has to stay within one of these areas.
    const struct {
        const char* what;
        int32_t address;
        int32_t length;
        bool ok;
        uint8_t first;
    } reads[] = {{"the directory", 32, 20, true, 0x20},         {"past the directory's end", 40, 20, false, 0},
                 {"below the directory", 31, 2, false, 0},      {"inside file 0", 54, 4, true, 2},
                 {"across two files", 60, 4, false, 0},         {"inside file 1", 62, 6, true, 0},
                 {"beyond every file", 68, 1, false, 0},        {"at the top of memory", 65530, 5, false, 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.ok, server.readDirectMemory(r.address, out, r.length));
        if (r.ok) {
            EXPECT_EQ(r.first, out[0]);
        }
    }
    const uint8_t bytes[2] = {0xEE, 0xFF};
    EXPECT_FALSE(server.writeDirectMemory(40, bytes, 2)) << "the directory";
    EXPECT_FALSE(server.writeDirectMemory(54, bytes, 2)) << "file 0";
    EXPECT_FALSE(server.writeDirectMemory(67, bytes, 2)) << "past file 1";
    // Address 64 is offset 2 of file 1, and the owner is told of the region just as for a packet.
    // The write at 67 above is refused whole, though its first byte would still fit.
    EXPECT_TRUE(server.writeDirectMemory(64, bytes, 2));
    EXPECT_EQ(std::vector<std::string>{"1@2+2"}, owner.regions);
    ASSERT_TRUE(server.readDirectMemory(64, out, 2));
    EXPECT_EQ(0xEE, out[0]);
}

// A device whose status variable waits for the network, until the test lets it go.
class StallingFileOwner : public RecordingFileOwner {
public:
    // Records the status first, then announces its arrival and blocks until release(). The wait
    // gives up the mutex while it sleeps, so release() can take it.
    void writeFileStatus(const uint8_t* record, int32_t length) override
    {
        RecordingFileOwner::writeFileStatus(record, length);
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    // The flag stays set, so this succeeds even if the write arrived before the call. The time
    // limit turns a write that does not come into a failure instead of a hang.
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and changed only with the mutex held.
    bool entered = false;
    bool released = false;
};

TEST(FileXferServerStatus, AStatusWriteThatWaitsHoldsUpNoOtherRequest)
{
    StallingFileOwner owner;
    FileXfer server(&owner);
    LtIncomingAddress address;
    address.setDomainIndex(0);
    // A directory query publishes its answer within the call, which takes the first thread
    // straight into the stalled write.
    const uint8_t directory[12] = {FileXfer::DIRECTORY, 0, 3, 0, 0, 0, 0x0F, 0x20, 0x40, 3, 0, 0};
    std::thread first([&] { server.OpenFileForTransfer(directory, 12, address); });
    ASSERT_TRUE(owner.waitEntered());
    // Runs on its own thread because it would block if the server held its lock during the write;
    // the test thread must stay free to release the owner.
    auto other = std::async(std::launch::async, [&] {
        const uint8_t object[3] = {0, 1, 5};
        server.handleObjectRequest(object, 3);
        return server.getStatusRecord()[0];
    });
    const bool answered = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Releasing comes before join() and get(): the first thread cannot end without it, and neither
    // could the second if it were waiting for the server's lock.
    owner.release();
    first.join();
    EXPECT_TRUE(answered) << "the server's state was locked while its status was written";
    EXPECT_EQ(FileXfer::DIRECTORY_ANSWER, other.get());
    EXPECT_EQ("00 01 04 00 0C 00", owner.objectStatus);
    // The object request answers through its own status and adds no file status.
    EXPECT_EQ(1u, owner.statuses.size());
}

} // namespace
