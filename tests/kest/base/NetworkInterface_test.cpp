/*
 * Checks that both interface queries report failure with a warning and leave the caller's outputs
 * as they were.
 */
#include "kest/base/NetworkInterface.h"

#include "kest/base/Logger.h"

#include "kest/LogCapture.h"

#include <gtest/gtest.h>

using kest::base::AddressIp4;
using kest::base::Logger;
using kest::base::NetworkInterface;
using kest::testing::LogCapture;

TEST(NetworkInterface, QueriesFailAndLeaveOutputs)
{
    // Both outputs start with recognisable values, so clearing or overwriting them would show.
    std::vector<AddressIp4> addresses{AddressIp4("10.0.0.1")};
    std::string name = "keep";
    std::string out;
    {
        LogCapture log(Logger::_logLevel);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(NetworkInterface::getAddresses("eth0", addresses));
            EXPECT_FALSE(NetworkInterface::getInterface(AddressIp4("10.0.0.1"), name));
        }
        // Copied while the capture still exists; the checks on it come after.
        out = log.text();
    }
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].toString(), "10.0.0.1");
    EXPECT_EQ(name, "keep");
    EXPECT_NE(out.find("WARN  - [NetworkInterface::getAddresses]Function not implemented\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WARN  - [NetworkInterface::getInterface]Function not implemented\n"), std::string::npos) << out;

    // Below the ERROR threshold the warning is dropped, but the query still returns false.
    LogCapture quiet(Logger::ERROR);
    EXPECT_FALSE(NetworkInterface::getAddresses("eth0", addresses));
    EXPECT_EQ(quiet.text(), "");
}
