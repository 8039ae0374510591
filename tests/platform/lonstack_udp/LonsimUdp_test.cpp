// The lonsim tool in a process of its own serves the devices of the IP-852
// example description through its router to a host in this process, and is
// ended by its pid.
#include "UdpFixture.h"

namespace lonstack_test {
namespace {

class LonsimUdpTest : public UdpFixture {};

TEST_F(LonsimUdpTest, theExamplesDevicesAnswerOverUdpFromTheirOwnProcess)
{
    const pid_t pid = startLonsimExample(LONSIM_PATH, LONSIM_IP852_EXAMPLE);
    ASSERT_GT(pid, 0);
    // The service pins cross the router once the tool runs.
    EXPECT_TRUE(_host->waitFor(
        [](const std::vector<Call>& calls) {
            for (const Call& c : calls)
                if (c.kind == "msg" && c.code == 0x7F && toHex(c.data).find("04 A1 B2 C3 00 01") == 0) return true;
            return false;
        },
        10000));
    const Answer a = request(0x61, {0}, toNeuronId(idOf("04A1B2C30003"), 1, 512, 3));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(toHex(a.data()), "04 A1 B2 C3 00 03 9F FF FF 05 02 11 04 01");

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitExit(pid, 10000), 0);
}

} // namespace
} // namespace lonstack_test
