// What a device learns from its interface file for file transfers: one context per file
// it declares, and the variables of the protocol by their data points' types.

#include "OXA_driver/FileTransferContext.h"
#include "OXA_driver/LonBusTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace kest;
using namespace kest::testing;
using lon_driver::DriverDevice;
using lon_driver::FileTransferContext;

namespace {

// The program id of tests/data/OXA_driver/file_transfer_device.xif.
const std::string kWithFiles = "9000010203040532";
// Nothing below the resource folder answers to this one.
const std::string kWithoutFile = "9000010203040533";

// The slots deviceWith's data points give.
void expectSpecials(const DriverDevice& device)
{
    const struct {
        DriverDevice::SpecialNv slot;
        int32_t index;
    } slots[] = {
        {DriverDevice::nvFileRequest, 3}, // the first of two
        {DriverDevice::nvFileStatus, 4},     {DriverDevice::nvFilePosition, 5}, {DriverDevice::nvAddress, 6},
        {DriverDevice::nvObjectRequest, -1}, {DriverDevice::nvObjectStatus, -1},
        {DriverDevice::nvNetworkConfig, 8},
    };
    for (const auto& s : slots) EXPECT_EQ(s.index, device.getSpecialNv(s.slot)) << "slot " << s.slot;
}

class CLWFileTransferInterface : public LonBusFixture {
protected:
    void SetUp() override
    {
        LonBusFixture::SetUp();
        // Interface files are looked for below the resource folder's device types.
        const std::string folder = _temp.path() + "/type/dev/LON";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(testData("OXA_driver/file_transfer_device.xif"), folder + "/file_transfer_device.xif");
    }
    static std::string variable(int index, const std::string& type)
    {
        return lonDp(index, 0x3FFF - index, kLonType + type);
    }
    DriverDevice* deviceWith(int id, const std::string& programId)
    {
        return putDevice(id, lonAddress("0D000000000" + std::to_string(id)) + R"(,"programId":")" + programId + "\"",
                         lonFb({{"a_req", variable(3, "SNVT_file_req")},
                                {"b_req", variable(9, "SNVT_file_req")},
                                {"c_status", variable(4, "SNVT_file_status")},
                                {"d_pos", variable(5, "SNVT_file_pos")},
                                {"e_dir", variable(6, "SNVT_address")},
                                {"f_cfg", variable(8, "SCPTnwrkCnfg")},
                                {"g_plain", variable(10, "SNVT_temp_p")}}));
    }
};

TEST_F(CLWFileTransferInterface, EachDeclaredFileBecomesAContextWithItsData)
{
    DriverDevice* device = deviceWith(5, kWithFiles);
    ASSERT_NE(nullptr, device);
    EXPECT_FALSE(device->isInterfaceFileRead());
    EXPECT_TRUE(device->readInterfaceFile());
    EXPECT_TRUE(device->isInterfaceFileRead());
    const FileTransferContext* values = device->findFileTransfer(2);
    ASSERT_NE(nullptr, values);
    EXPECT_EQ("cpValues", values->name);
    EXPECT_EQ(1, values->fileType);
    EXPECT_EQ(6, values->size);
    EXPECT_TRUE(values->dataValid);
    EXPECT_EQ("01 02 03 04 05 06", util::BinaryUtils::toString(values->data));
    const FileTransferContext* templ = device->findFileTransfer(1);
    ASSERT_NE(nullptr, templ);
    EXPECT_EQ("cpTemplate", templ->name);
    EXPECT_EQ(2, templ->fileType);
    EXPECT_EQ(static_cast<int32_t>(templ->data.getSize()), templ->size);
    EXPECT_GT(templ->size, 0);
    EXPECT_EQ(nullptr, device->findFileTransfer(0)) << "no file of that index";
    expectSpecials(*device);
}

TEST_F(CLWFileTransferInterface, WithoutAFileTheVariablesStillComeFromTheDataPoints)
{
    // The reader keeps what it found per program id for the process: this one is never found.
    DriverDevice* device = deviceWith(6, kWithoutFile);
    ASSERT_NE(nullptr, device);
    EXPECT_TRUE(device->readInterfaceFile());
    EXPECT_TRUE(device->isInterfaceFileRead());
    EXPECT_EQ(nullptr, device->findFileTransfer(2)) << "no file, no contexts";
    expectSpecials(*device);
}

} // namespace
