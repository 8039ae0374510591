// The lonsim tool in a process of its own serves the devices of the IP-852
// example description through its router to a host in this process, and is
// ended by its pid.
#include "UdpFixture.h"
#include "platform/lonstack/ChildProcess.h"

#include <fstream>
#include <sstream>

namespace lonstack_test {
namespace {

class LonsimUdpTest : public UdpFixture {};

TEST_F(LonsimUdpTest, theExamplesDevicesAnswerOverUdpFromTheirOwnProcess)
{
    const uint32_t routerAddress = loopback(4);
    const uint16_t routerPort = freePort(routerAddress);
    const std::string router = endpoint(routerAddress, routerPort);
    std::ifstream in(LONSIM_IP852_EXAMPLE);
    std::stringstream example;
    example << in.rdbuf();
    ASSERT_FALSE(example.str().empty());
    std::string text = replaced(example.str(), "127.0.0.4:1628", router);
    text = replaced(text, "127.0.0.2:1628", hostEndpoint());
    const std::string path = _folder + "/net.json";
    std::ofstream(path) << text;
    const pid_t pid = spawn({LONSIM_PATH, "--net", path});
    ASSERT_GT(pid, 0);

    startNetwork(R"({"ip852": {")" + hostEndpoint() + R"(": {"members": [")" + router + R"("]}},
                     "simPeers": [")" + router + R"("]})");
    startHost();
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
