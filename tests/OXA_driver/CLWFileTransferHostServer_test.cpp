// The driver's file-transfer client against the driver's own file server: a host device on
// the same channel whose files are read and written through the protocol, as a remote
// device's would be.

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/FileTransferTestSupport.h"
#include "OXA_driver/HostFileServerFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::CLWFileTransfer;
using lon_driver::DriverDevice;
using lon_driver::FileTransferContext;

namespace {


// Describes the file server's own device to the driver as a remote one, so a transfer runs through
// both client and server. A test builds the target with serverDevice, passes it to run and
// compares the report with the served bytes.
class CLWFileTransferHostServer : public HostFileServerFixture {
protected:
    void SetUp() override
    {
        HostFileServerFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the lines below would use a server that was not set up.
        if (HasFatalFailure()) return;
        file = counting(200, 3);
        path = serveFile(0, 1, file);
    }

    // The server as a device of the driver, with its protocol variables (and the position
    // variable when random) and a property of two bytes at offset 4 of file 0.
    DriverDevice* serverDevice(bool random)
    {
        // Takes the selector from the server's own configuration, so the data point is bound to
        // the variable the server really uses.
        auto variable = [this](int index, const std::string& type) {
            lonstack::LtNetworkVariableConfiguration config;
            EXPECT_EQ(lonstack::LT_NO_ERROR, server->getNetworkVariableConfiguration(index, config));
            return lonDp(index, config.getSelector(), kLonType + type);
        };
        std::vector<std::pair<std::string, std::string>> dps = {{"req", variable(nvFileRequest, "SNVT_file_req")},
                                                                {"st", variable(nvFileStatus, "SNVT_file_status")}};
        // The position variable decides the kind of transfer: with it the client can read separate
        // ranges, without it the file goes through from the start.
        if (random) dps.emplace_back("pos", variable(nvFilePosition, "SNVT_file_pos"));
        dps.emplace_back("cp", R"({"type":"/~/type/cpCfg","valueType":"/~/type/value/rawHex","length":2,)"
                               R"("direction":"inout","handle":-1,"address":{"fileIndex":0,"fileOffset":4}})");
        const std::string id = lon_driver::NeuronId(server->getOwnUniqueId()).toString();
        // The sequential device is 7 and the random one 8; the write test looks up its property
        // under 7.
        return putDevice(random ? 8 : 7, lonAddress(id, kSubnet, kServerNode), lonFb(dps));
    }

    CLWFileTransfer::Report run(DriverDevice* target, const FileTransferContext& what)
    {
        CLWFileTransfer& engine = *driver->getFileTransfer();
        // Set up before the transfer starts, so that an early report is caught too.
        TransferReports reports(engine);
        bool ended = false;
        withClockRunning(
            [&] {
                engine.StartFileTransfer(target, what);
                ended = pumpUntil([&] { return reports.count() > 0; }, 20000);
            },
            16);
        EXPECT_TRUE(ended) << "the transfer never ended";
        return reports.first();
    }
    static FileTransferContext context(const FileTransferContext::RangeList& reads,
                                       const FileTransferContext::RangeList& writes = {})
    {
        // Ranges are pairs of offset and length: {150, 50} covers bytes 150 to 199, the end of the
        // served file.
        FileTransferContext c;
        c.fileIndex = 0;
        c.readRanges = reads;
        c.writeRanges = writes;
        return c;
    }
    static std::vector<uint8_t> bytesOf(const base::Buffer& buffer)
    {
        return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
    }
    std::vector<uint8_t> onDisk()
    {
        // Room for one byte more than the file should have, so a file that has grown does not
        // compare as equal.
        std::vector<uint8_t> bytes(file.size() + 1);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return {};
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        return bytes;
    }

    std::vector<uint8_t> file;
    std::string path;
};

TEST_F(CLWFileTransferHostServer, ASequentialReadTakesTheServedFile)
{
    DriverDevice* target = serverDevice(false);
    ASSERT_NE(nullptr, target);
    const auto report = run(target, context({{0, 200}}));
    EXPECT_TRUE(report.success);
    EXPECT_EQ(CLWFileTransfer::STOP_RECEIVED, report.stopStatus);
    EXPECT_EQ(file, bytesOf(report.data));
}

TEST_F(CLWFileTransferHostServer, ARandomReadOfThreeRangesTakesThreeSectors)
{
    DriverDevice* target = serverDevice(true);
    ASSERT_NE(nullptr, target);
    const auto report = run(target, context({{10, 40}, {100, 2}, {150, 50}}));
    EXPECT_TRUE(report.success);

    std::vector<uint8_t> expected(200, 0);
    // Bytes outside the reported ranges stay 0 in the expected buffer, so data that turns up in a
    // gap fails the comparison.
    for (const auto& range : report.ranges)
        std::copy(file.begin() + range.offset, file.begin() + range.offset + range.length,
                  expected.begin() + range.offset);
    EXPECT_EQ(expected, bytesOf(report.data));
}

TEST_F(CLWFileTransferHostServer, ASequentialWriteReadsThenWritesTheFileWithTheValueMerged)
{
    DriverDevice* target = serverDevice(false);
    ASSERT_NE(nullptr, target);
    // The hex text stands for two raw bytes, which belong at offsets 4 and 5 of the file; the
    // other 198 must come back unchanged.
    dp(7, "cp")->datChangeable()->setValue(json::Value("A1B2"));
    const auto report = run(target, context({}, {{4, 2}}));
    EXPECT_TRUE(report.success);
    EXPECT_TRUE(report.write);
    std::vector<uint8_t> expected = file;
    expected[4] = 0xA1;
    expected[5] = 0xB2;
    // The server saved the file when the write ended.
    EXPECT_TRUE(advanceUntil([&] { return onDisk() == expected; }));
    EXPECT_EQ(expected, onDisk());
}

} // namespace
