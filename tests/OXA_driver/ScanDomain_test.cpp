// The zero-length domain a scan gives the host node's second domain entry, and the empty
// entry it gets back afterwards, as the node's own traffic observer sees them.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/ScanDomain.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

class ScanDomainTest : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        ni->setTrafficObserver([this](const lonstack::LtTrafficEvent& e) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (e.kind == lonstack::LtTrafficEvent::DOMAIN_UPDATED)
                _events.push_back("domain " + std::to_string(e.code));
            else if (e.kind == lonstack::LtTrafficEvent::STATE)
                _events.push_back("state"); // read when it is told, not when it changed
        });
        // What the set-up itself did has been seen by now.
        ASSERT_TRUE(lonstack_test::delivered(*ni));
        events();
    }
    void TearDown() override
    {
        if (ni) ni->setTrafficObserver(nullptr);
        LonSimFixture::TearDown();
    }
    // What the node reported since the last call, once it has passed its events on.
    std::vector<std::string> events()
    {
        EXPECT_TRUE(lonstack_test::delivered(*ni));
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> out;
        out.swap(_events);
        return out;
    }
    void set(bool zeroLength)
    {
        CMutexLock guard;
        HostNI* host = HostNI::getHostNI(guard);
        ASSERT_NE(nullptr, host);
        lon_driver::setScanDomain(*host, zeroLength);
    }
    lonstack::LtDomainConfiguration entry(int index)
    {
        lonstack::LtDomainConfiguration d(index);
        EXPECT_EQ(lonstack::LT_NO_ERROR, ni->getDomainConfiguration(index, d));
        return d;
    }

    std::mutex _mutex;
    std::vector<std::string> _events;
};

// Unconfigured, both entries written, configured: what a scan's change of entry 1 looks like.
const std::vector<std::string> kRewritten{"state", "domain 0", "domain 1", "state"};

TEST_F(ScanDomainTest, TheZeroLengthDomainIsOneWithSubnetAndNodeForTheAnswers)
{
    const lonstack::LtDomainConfiguration z = lon_driver::zeroLengthDomain();
    EXPECT_EQ(1, z.getIndex());
    EXPECT_TRUE(z.getDomain().isZeroLength());
    EXPECT_EQ(1, z.getSubnet());
    EXPECT_EQ(127, z.getNode());
    EXPECT_NE(lonstack::LtDomain(), z.getDomain()) << "in use, unlike the empty entry";
}

TEST_F(ScanDomainTest, EntryOneIsSetOnceAndResetWithEntryZeroKept)
{
    const lonstack::LtDomainConfiguration first = entry(0);
    set(true);
    EXPECT_EQ(kRewritten, events());
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, ni->getModeAndState() & 0x0F) << "configured and online";
    EXPECT_TRUE(entry(0).equals(first, false));
    EXPECT_TRUE(entry(1).getDomain().isZeroLength());
    EXPECT_EQ(127, entry(1).getNode());

    // Already there on a configured node: nothing is written; the node goes online.
    ni->setOffline(true);
    events();
    set(true);
    EXPECT_EQ(std::vector<std::string>{"state"}, events());
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, ni->getModeAndState() & 0x0F) << "online again";

    set(false);
    EXPECT_EQ(kRewritten, events());
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, ni->getModeAndState() & 0x0F) << "configured and online";
    EXPECT_FALSE(entry(1).getDomain().inUse());
    EXPECT_TRUE(entry(0).equals(first, false));
    set(false);
    EXPECT_TRUE(events().empty());
}

TEST_F(ScanDomainTest, ANodeThatIsNotConfiguredIsWrittenEvenWithTheDomainInPlace)
{
    set(true);
    events();
    ni->goUnconfigured();
    events();
    set(true);
    EXPECT_EQ((std::vector<std::string>{"domain 0", "domain 1", "state"}), events());
    EXPECT_EQ(lonstack::LtStatus::STATE_CONFIGURED, ni->getModeAndState() & 0x0F);
}

} // namespace
