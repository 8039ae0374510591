// Configuration properties that live in a device's files: their reads and writes collect per
// file, go to the transfer engine as joined ranges when the file's timer runs out (the test
// fires it), and come back to the data points as values and write results; a device the
// driver runs itself answers reads from the file's bytes.
//
// The remote devices have no valid Neuron ID, so the engine ends every transfer at once as
// failed and hands the ranges it was given back.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/FileTransferContext.h"
#include "kest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverDevice;
using lon_driver::DriverDp;
using lon_driver::FileTransferContext;

namespace {

constexpr int kDevice = 5;
constexpr int kFile = 1;
const std::string kOwnId = "0A 00 00 00 00 01";

// A property of file 1 at the offset, of the length.
std::string cp(int offset, int length)
{
    return R"({"type":"/~/type/cpCfg","length":)" + std::to_string(length) +
           R"(,"address":{"fileIndex":1,"fileOffset":)" + std::to_string(offset) + "}}";
}

std::string rangesOf(const FileTransferContext::RangeList& list)
{
    std::string out;
    for (const auto& range : list) out += "(" + std::to_string(range.offset) + "," + std::to_string(range.length) + ")";
    return out;
}

class DriverDeviceFileTransfer : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        // The engine needs the host node before it looks at a device.
        startHeldWithNi();
    }
    // A device with the properties in block "f" and a file 1 of 16 bytes; meta as given.
    DriverDevice* fileDevice(const std::vector<std::pair<std::string, std::string>>& dps,
                             const std::string& meta = std::string())
    {
        DriverDevice* device = putDevice(kDevice, meta, lonFb(dps));
        EXPECT_NE(nullptr, device);
        if (!device) return nullptr;
        dropScheduledStarts();
        // What the interface file would declare; read first so that it is not read again.
        device->readInterfaceFile();
        context = device->findFileTransfer(kFile, true);
        context->size = 16;
        std::vector<uint8_t> bytes(16);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
        context->data = base::Buffer(bytes.data(), 16);
        return device;
    }
    // The file's timer runs out; what the data points heard, and how many transfers ended.
    std::vector<std::string> expire(DriverDevice& device, int* ended = nullptr)
    {
        LogCapture log(base::Logger::DEBUG);
        EXPECT_TRUE(device.onFileTransferTimer(context->timer));
        if (ended) *ended = countOf(log.text(), "EndFileTransferLMFile: FileIndex: 1, ");
        return takeCallbacks();
    }
    static int countOf(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    FileTransferContext* context = nullptr;
};

TEST_F(DriverDeviceFileTransfer, ReadsOfNeighbouringPropertiesWithinTheDelayGoAsOneTransfer)
{
    DriverDevice* device = fileDevice({{"a", cp(0, 4)}, {"b", cp(4, 2)}, {"c", cp(8, 2)}});
    ASSERT_NE(nullptr, device);
    ASSERT_TRUE(dp(kDevice, "a")->requestFileRead());
    EXPECT_TRUE(context->timer.getRunning());
    EXPECT_EQ(4000, context->timer.getMillis());
    ASSERT_TRUE(dp(kDevice, "b")->requestFileRead());
    EXPECT_EQ("(0,6)", rangesOf(context->readRanges));
    EXPECT_TRUE(context->writeRanges.empty());

    int ended = 0;
    const std::vector<std::string> heard = expire(*device, &ended);
    EXPECT_EQ(1, ended) << "one transfer";
    EXPECT_EQ((std::vector<std::string>{value(dp(kDevice, "a"), false), value(dp(kDevice, "b"), false)}), heard)
        << "both from the one range, c not asked";
    EXPECT_TRUE(context->readRanges.empty());
    EXPECT_FALSE(context->timer.getRunning());
}

TEST_F(DriverDeviceFileTransfer, ALongerReadFromTheSameOffsetIsTransferredWhole)
{
    DriverDevice* device = fileDevice({{"short", cp(0, 2)}, {"long", cp(0, 4)}});
    ASSERT_NE(nullptr, device);
    ASSERT_TRUE(dp(kDevice, "short")->requestFileRead());
    ASSERT_TRUE(dp(kDevice, "long")->requestFileRead());
    EXPECT_EQ("(0,4)", rangesOf(context->readRanges));
    EXPECT_EQ((std::vector<std::string>{value(dp(kDevice, "long"), false), value(dp(kDevice, "short"), false)}),
              expire(*device))
        << "the longer one hears its end too";
}

TEST_F(DriverDeviceFileTransfer, AWriteGoesFirstAndTheReadsOfItsFileFollowHalfASecondLater)
{
    DriverDevice* device = fileDevice({{"w", cp(0, 2)}, {"r", cp(4, 2)}});
    ASSERT_NE(nullptr, device);
    context->disableFbs.insert(0);
    context->offlineDevice = true;
    context->resetDevice = true;
    ASSERT_TRUE(dp(kDevice, "r")->requestFileRead());
    ASSERT_TRUE(dp(kDevice, "w")->requestFileWrite());
    EXPECT_EQ("(0,2)", rangesOf(context->writeRanges));

    int ended = 0;
    EXPECT_EQ(std::vector<std::string>{ack(dp(kDevice, "w"), false)}, expire(*device, &ended));
    EXPECT_EQ(1, ended);
    // What the write asked of the device went with it.
    EXPECT_TRUE(context->writeRanges.empty());
    EXPECT_TRUE(context->disableFbs.empty());
    EXPECT_FALSE(context->offlineDevice);
    EXPECT_FALSE(context->resetDevice);
    EXPECT_EQ("(4,2)", rangesOf(context->readRanges));
    ASSERT_TRUE(context->timer.getRunning());
    EXPECT_EQ(500, context->timer.getMillis());

    EXPECT_EQ(std::vector<std::string>{value(dp(kDevice, "r"), false)}, expire(*device));
    EXPECT_TRUE(context->readRanges.empty());
    EXPECT_FALSE(context->timer.getRunning());
    EXPECT_TRUE(expire(*device).empty()) << "nothing left to transfer";
}

TEST_F(DriverDeviceFileTransfer, OnlyADeclaredFileTakesRequests)
{
    DriverDevice* device = fileDevice({});
    ASSERT_NE(nullptr, device);
    const struct {
        const char* what;
        int32_t direction;
        int32_t fileIndex;
        int32_t offset;
        int32_t length;
        bool taken;
        const char* reads;
        const char* writes;
    } cases[] = {
        {"a file the interface does not declare", 0, 2, 0, 2, false, "", ""},
        {"a negative index", 0, -1, 0, 2, false, "", ""},
        {"a negative offset", 0, kFile, -2, 2, false, "", ""},
        {"a negative length", 1, kFile, 0, -3, false, "", ""},
        {"the whole file", 0, kFile, -1, 0, true, "(0,16)", ""},
        {"a write", 1, kFile, 2, 2, true, "", "(2,2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context->timer.stop();
        context->readRanges.clear();
        context->writeRanges.clear();
        EXPECT_EQ(c.taken, device->requestFileTransfer(c.direction, c.fileIndex, c.offset, c.length));
        EXPECT_EQ(c.reads, rangesOf(context->readRanges));
        EXPECT_EQ(c.writes, rangesOf(context->writeRanges));
        EXPECT_EQ(c.taken, context->timer.getRunning());
    }
    EXPECT_FALSE(device->onFileTransferTimer(device->getStartTimer())) << "not a file's timer";
}

TEST_F(DriverDeviceFileTransfer, APropertyBeyondTheBytesReceivedReadsFailed)
{
    DriverDevice* device = fileDevice({{"in", cp(0, 2)}, {"edge", cp(2, 2)}, {"beyond", cp(3, 2)}});
    ASSERT_NE(nullptr, device);
    const uint8_t received[] = {0x01, 0x02, 0x03, 0x04};
    const FileTransferContext::RangeList whole{{0, 8}};
    ASSERT_TRUE(device->EndFileTransferLMFile(kFile, true, false, whole, base::Buffer(received, 4)));
    std::vector<std::string> heard = takeCallbacks();
    std::sort(heard.begin(), heard.end());
    std::vector<std::string> expected{value(dp(kDevice, "in"), true, "\"01 02\""),
                                      value(dp(kDevice, "edge"), true, "\"03 04\""),
                                      value(dp(kDevice, "beyond"), false)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, heard);

    // A failed transfer reports no value, whatever the buffer holds; writes hear their result.
    ASSERT_TRUE(device->EndFileTransferLMFile(kFile, false, false, {{0, 2}}, base::Buffer(received, 4)));
    ASSERT_TRUE(device->EndFileTransferLMFile(kFile, true, true, {{2, 2}}, base::Buffer()));
    EXPECT_EQ((std::vector<std::string>{value(dp(kDevice, "in"), false), ack(dp(kDevice, "edge"), true)}),
              takeCallbacks());
    EXPECT_FALSE(device->EndFileTransferLMFile(-1, true, false, whole, base::Buffer(received, 4)));
    EXPECT_FALSE(device->EndFileTransferLMFile(7, true, false, whole, base::Buffer(received, 4))) << "no such file";
    EXPECT_TRUE(takeCallbacks().empty());
}

TEST_F(DriverDeviceFileTransfer, ADeviceTheDriverRunsAnswersReadsFromItsFile)
{
    DriverDevice* device =
        fileDevice({{"a", cp(0, 2)}, {"b", cp(14, 4)}}, lonAddress(kOwnId) + R"(,"interface":"internal.xif")");
    ASSERT_NE(nullptr, device);
    ASSERT_TRUE(device->hasInterface());
    ASSERT_TRUE(dp(kDevice, "a")->requestFileRead());
    ASSERT_TRUE(dp(kDevice, "b")->requestFileRead());
    EXPECT_EQ((std::vector<std::string>{value(dp(kDevice, "a"), true, "\"A0 A1\""), value(dp(kDevice, "b"), false)}),
              expire(*device))
        << "b lies past the file's end";
    EXPECT_TRUE(context->readRanges.empty());
}

} // namespace
