// The driver's utilities on the virtual network: the counters of a described interface's
// link after traffic, and the transceiver type of its channel.

#include "platform/lonstack_sim/SimTestFixture.h"

#include "OXA_driver/DriverUtil.h"
#include "kest/LogCapture.h"
#include "kest/json/Value.h"
#include "platform/lonstack/values/LtXcvrId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lonstack_test {
namespace {

using kest::lon_driver::DriverUtil;

// Starts a simulated network and host for each test, then runs DriverUtil against the real channel
// and link objects. One test compares the link's counters before and after a few requests; the
// other walks the channel through a series of transceiver changes and checks the channel's id, the
// link's parameters and the log after each.
class DriverUtilOnTheNetwork : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        startNetwork(kTp1);
        startHost();
    }
    LtLinkBase* link() { return dynamic_cast<LtLinkBase*>(_channel->getLink()); }
    static LtCommParams paramsOf(int id)
    {
        LtCommParams params;
        // An id without parameters is reported as a failure, but the helper still returns its
        // default-built params.
        EXPECT_TRUE(LtXcvrId::getCommParams(id, params)) << id;
        return params;
    }
    LtCommParams linkParams()
    {
        LtCommParams params;
        link()->getCommParams(params);
        return params;
    }
};

long counter(const kest::json::Value& statistics, const char* label)
{
    const kest::json::Value* value = statistics.findProperty(label);
    // Counters arrive as decimal text. A missing one gives -1, which cannot pass below: -1 is
    // neither 0 nor at least -1 + 3.
    return value && value->isString() ? std::stol(value->asString()) : -1;
}

TEST_F(DriverUtilOnTheNetwork, TheLinkOfADescribedInterfaceCountsItsTraffic)
{
    kest::json::Value before;
    DriverUtil::linkStatisticsToJson(_channel->getLink(), before);
    std::vector<std::string> labels;
    for (const auto& member : before.getPropertyMap()) labels.push_back(member.first);
    EXPECT_EQ((std::vector<std::string>{"Transmitted Packets", "Received Packets", "Received Priority Packets",
                                        "Transmission Errors", "Missed Packets", "Collisions", "Backlog Overflows",
                                        "Backoffs"}),
              labels);

    // Each request must succeed, so at least three packets go out and three come back. The lower
    // bounds leave room for other traffic.
    constexpr int kRequests = 3;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_TRUE(_nm->request(0x51, {}, NmTestHost::to(idOf("0A0000000001"))).ok()) << i;

    kest::json::Value after;
    DriverUtil::linkStatisticsToJson(_channel->getLink(), after);
    EXPECT_GE(counter(after, "Transmitted Packets"), counter(before, "Transmitted Packets") + kRequests);
    EXPECT_GE(counter(after, "Received Packets"), counter(before, "Received Packets") + kRequests);
    EXPECT_EQ(0, counter(after, "Transmission Errors"));
    EXPECT_EQ(0, counter(after, "Missed Packets"));
}

TEST_F(DriverUtilOnTheNetwork, TheChannelsTransceiverChangesOnlyBetweenThePowerLineBandsUnlessForced)
{
    std::string media;
    std::string transceiver;
    DriverUtil::getTransceiverNames(_channel.get(), media, transceiver);
    EXPECT_EQ("FTT", media);
    EXPECT_EQ("TP_FT-10", transceiver);
    const LtCommParams original = linkParams();

    // The steps build on each other, so their order matters: forced from 4 to 16, the channel may
    // then switch between 16 and 17 unforced, but needs force to return to 4. Force does not help
    // an unknown name.
    const struct {
        const char* name;
        bool force;
        bool result;
        int xcvrAfter;
        int paramsOf; // -1: the link's parameters stay
    } steps[] = {
        {"PL-30N", false, false, 4, -1},
        {"TP_FT-10", false, true, 4, -1}, // already so
        {"PL-30C", true, true, 16, 16},
        {"PL-30N", false, true, 17, 17},
        {"PL-30C", false, true, 16, 16},
        {"TP/FT-10", false, false, 16, 16},
        {"no such", true, false, 16, 16},
        {"TP/FT-10", true, true, 4, 4},
        // Forced to a transceiver without parameters: the id only.
        {"RF-10", true, true, 7, 4},
    };
    for (const auto& step : steps) {
        kest::testing::LogCapture log(kest::base::Logger::INFO);
        EXPECT_EQ(step.result, DriverUtil::setTransceiverType(_channel.get(), step.name, step.force)) << step.name;
        EXPECT_EQ(step.xcvrAfter, _channel->getXcvrId()) << step.name;
        // Parameters are written only if the call succeeds and the new id is the one they belong
        // to. The RF-10 step ends with id 7 and the parameters of 4, so no write is expected.
        const bool written = step.paramsOf >= 0 && step.result && step.xcvrAfter == step.paramsOf;
        EXPECT_EQ(written, log.text().find("[DriverUtil::setTransceiverType] Write comm params for type: ") !=
                               std::string::npos)
            << step.name;
        EXPECT_TRUE(linkParams() == (step.paramsOf >= 0 ? paramsOf(step.paramsOf) : original)) << step.name;
    }
    // Derived from the link's parameters, this still gives 4 although the channel's own id is now
    // 7.
    EXPECT_EQ(4, DriverUtil::getTransceiverIdFromCommParams(linkParams()));
    EXPECT_FALSE(DriverUtil::setTransceiverType(nullptr, "PL-30C", true));
}

} // namespace
} // namespace lonstack_test
