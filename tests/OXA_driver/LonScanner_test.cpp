// The LON scanner block on the network interface: its flags from their data points, the
// progress it reports, which found devices it lets be created and which it counts as
// existing.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonNI.h"
#include "OXA_driver/LonScanner.h"
#include "OXA_driver/LonScanTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;

namespace {

// Each test reaches the scanner through device 60 in the driver, as the host does by its
// documents, so nothing here owns the block: deleting device 60 ends the pointer a test holds.
class LonScannerTest : public LonBusFixture {
protected:
    // Creates device 60 with the given flag values and returns its scanner, or null if the driver
    // built none. The queue has to be drained first, because the lookup goes by what the driver
    // has made of the document.
    lon_driver::LonScanner* putNi(const std::vector<std::string>& flagValues = {})
    {
        host("PUT", "/~/60", lonNiDoc(60, "", flagValues));
        drain();
        router.clear();
        return scanner();
    }
    lon_driver::LonScanner* scanner()
    {
        driver::Device* ni = driver->getDevice(60);
        return ni ? dynamic_cast<lon_driver::LonScanner*>(ni->getFbByName("scanner")) : nullptr;
    }
    // The data point as compact JSON, so a text would keep its quotes; "none" tells a missing data
    // point from one holding null. Device 60 must exist, as the scanner is used unchecked.
    std::string value(const std::string& dp)
    {
        const json::Value* v = scanner()->getDpValueObj(dp);
        return v ? v->stringify(0) : "none";
    }
    // One digit per flag in a fixed order: unconfigured only, zero-length domain, own domain, ISI
    // DRUM, service pin. The first values thus read 01100.
    static std::string flags(const lon_driver::LonScanner& s)
    {
        std::string text;
        for (bool f : {s.isUnconfiguredOnly(), s.isZeroLengthDomain(), s.isOwnDomain(), s.isCreateFromISIDRUM(),
                       s.isCreateFromServicePin()})
            text += f ? "1" : "0";
        return text;
    }
};

TEST_F(LonScannerTest, ItIsTheScannerOfTheNetworkInterface)
{
    lon_driver::LonScanner* s = putNi();
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->forceExtendedMode());
    EXPECT_FALSE(s->forceCreate());
    EXPECT_TRUE(s->scannerEnabled());
    auto* ni = dynamic_cast<lon_driver::LonNI*>(driver->getDevice(60));
    ASSERT_NE(nullptr, ni);
    // The lookup by the driver's block name must give the very object found by "scanner", not a
    // second one.
    EXPECT_EQ(s, ni->getScanner(lon_driver::LonDriver::str_fbScanner));
}

TEST_F(LonScannerTest, FlagsComeFromTheirDataPointsAndGoBackWhereTheyHoldNoBoolean)
{
    // In the third case the 5 stands at the own-domain flag, which goes back to its first value
    // true, so 01100 results and true is written over the 5. In the last, the quoted "true" and
    // the {} both fall back to false.
    const struct {
        const char* what;
        std::vector<std::string> values; // the five data points as the host gave them
        const char* flags;
        std::vector<std::string> after; // the five data points afterwards
    } cases[] = {
        {"no values: the first ones, written back", {}, "01100", {"false", "true", "true", "false", "false"}},
        {"every flag turned", {"true", "false", "false", "true", "true"}, "10011",
         {"true", "false", "false", "true", "true"}},
        {"a number is no flag", {"false", "true", "5", "false", "false"}, "01100",
         {"false", "true", "true", "false", "false"}},
        {"a text is none either", {"\"true\"", "false", "true", "false", "{}"}, "00100",
         {"false", "false", "true", "false", "false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lon_driver::LonScanner* s = putNi(c.values);
        ASSERT_NE(nullptr, s);
        // The host's values are already in the data points here, yet the flags change only when
        // readCreateFlags runs.
        EXPECT_EQ("01100", flags(*s)) << "before the first scan";
        s->readCreateFlags();
        EXPECT_EQ(c.flags, flags(*s));
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(c.after[i], value(kLonScannerFlags[i])) << kLonScannerFlags[i];
        // The next case needs a new block with untouched flags, since device 60 is used again.
        host("DELETE", "/~/60");
        drain();
    }
}

TEST_F(LonScannerTest, FlagsStartAgainFromTheirFirstValuesAtEveryRead)
{
    // These values are the opposite of the first ones in every place, so a flag kept from the
    // earlier read would show.
    lon_driver::LonScanner* s = putNi({"true", "false", "false", "true", "true"});
    s->readCreateFlags();
    EXPECT_EQ("10011", flags(*s));
    // The host takes the values away: the first ones again, not the last.
    for (const char* flag : kLonScannerFlags) host("PUT", std::string("/~/60/fb/scanner/dp/") + flag + "/dat/value", "null");
    drain();
    s->readCreateFlags();
    EXPECT_EQ("01100", flags(*s));
}

TEST_F(LonScannerTest, ProgressClimbsTo96ThenCyclesAndOnlyTheEndShows100)
{
    lon_driver::LonScanner* s = putNi();
    s->restartProgress();
    std::vector<int> percents;
    // Steps 1 to 96 show their own number; step 97 drops to 77 and the climb goes on, giving 80 at
    // step 100. The found count does not wrap and reaches 100.
    for (int step = 1; step <= 100; ++step) {
        s->addProgress(1);
        if (step >= 95) percents.push_back(static_cast<int>(s->getPercent()));
    }
    EXPECT_EQ((std::vector<int>{95, 96, 77, 78, 79, 80}), percents);
    EXPECT_EQ(100u, s->getFoundCount());
    s->reportScanProgress(false);
    EXPECT_EQ(R"({"duration":0,"status":"pending","asPercentage":80})", value("progress"));
    s->reportScanProgress(true);
    EXPECT_EQ(R"({"duration":0,"status":"done","asPercentage":100})", value("progress"));
    // Counting goes on after the end was reported, 100 + 3 = 103; only a restart sets count and
    // percentage back to zero.
    s->addProgress(3);
    EXPECT_EQ(103u, s->getFoundCount());
    s->restartProgress();
    EXPECT_EQ(0u, s->getFoundCount());
    EXPECT_EQ(0.0f, s->getPercent());
}

TEST_F(LonScannerTest, TheDurationIsInWholeSecondsSinceTheStart)
{
    lon_driver::LonScanner* s = putNi();
    s->restartProgress();
    // Moves the start back 2.9 seconds, borrowing a second if the nanoseconds turn negative so
    // that they stay within 0 to 999999999. Rounding would report 3; the expected 2 shows that the
    // part second is cut off.
    timespec start = s->getScanStart();
    start.tv_sec -= 2;
    start.tv_nsec -= 900000000;
    if (start.tv_nsec < 0) {
        start.tv_nsec += 1000000000;
        start.tv_sec -= 1;
    }
    s->setScanStart(start);
    s->reportScanProgress(false);
    EXPECT_EQ(R"({"duration":2,"status":"pending","asPercentage":0})", value("progress"));
}

TEST_F(LonScannerTest, CreationFollowsTheDomainFlags)
{
    lon_driver::LonScanner* s = putNi();
    // Makes 2A the driver's own domain, which the third address matches and 11 does not.
    driver->setDomain(lon_driver::DomainId("2A"));
    const std::string none = "";
    const std::string empty = R"("address":{"domain":[{"domainId":"","domainLength":0}]})";
    const std::string own = R"("address":{"domain":[{"domainId":"2A","domainLength":1}]})";
    const std::string other = R"("address":{"domain":[{"domainId":"11","domainLength":1}]})";
    const struct {
        const char* what;
        std::vector<std::string> flags; // zeroLengthDomain, ownDomain
        // A device without an address is judged like one with an empty domain, by the zero-length
        // flag. Domain 11 is refused even with both flags set.
        std::vector<int> verdicts;      // for no address, an empty domain, the own one, another
    } cases[] = {
        {"both flags", {"true", "true"}, {1, 1, 1, 0}},
        {"only the zero-length domain", {"true", "false"}, {1, 1, 0, 0}},
        {"only the own domain", {"false", "true"}, {0, 0, 1, 0}},
        {"neither", {"false", "false"}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags are written in every round, so the one scanner carries nothing over from the
        // case before; the drain must come before the read.
        host("PUT", "/~/60/fb/scanner/dp/zeroLengthDomain/dat/value", c.flags[0]);
        host("PUT", "/~/60/fb/scanner/dp/ownDomain/dat/value", c.flags[1]);
        drain();
        s->readCreateFlags();
        std::vector<int> verdicts;
        for (const std::string& address : {none, empty, own, other}) {
            std::unique_ptr<schema::Device> found(
                document<schema::Device>(docText("/~/type/dev/LON/x", -2, address)));
            verdicts.push_back(s->createAllowed("/~/type/dev/LON/x", *found));
        }
        EXPECT_EQ(c.verdicts, verdicts);
    }
}

TEST_F(LonScannerTest, ExistingDevicesAreThoseOfEveryChannelButConfigurationServers)
{
    lon_driver::LonScanner* s = putNi();
    host("PUT", "/~/21", docText(kLonChannelType, 21));
    putDevice(61, "", "");
    putDevice(62, R"("link":{"channel":"/~/21"})", "");
    putDevice(63, "", "", "/~/type/dev/configServer");
    auto* made = new lon_driver::DriverDevice();
    // A device put straight into the driver with the negative id -4, as scan proposals have; the
    // expected set leaves it out although it links to channel 20.
    made->setCfg(document<schema::Device>(docText(kLonFieldType, -4, R"("link":{"channel":"/~/20"})")), false);
    driver->addDevice(made);
    drain();
    // The 99 is there beforehand to show that the set is emptied and not added to. The interface
    // itself, 60, counts as existing, and so does 62 on the second channel.
    std::set<int32_t> ids{99};
    s->getDeviceIds(ids);
    EXPECT_EQ((std::set<int32_t>{60, 61, 62}), ids);

    // A block without device, or whose device has no channel, counts nothing.
    lon_driver::LonNI lone;
    // Declared after the device it is later given, so it is destroyed first and never outlives
    // that device.
    lon_driver::LonScanner block;
    ids = {99};
    block.getDeviceIds(ids);
    EXPECT_TRUE(ids.empty());
    block.setDevice(&lone);
    ids = {99};
    block.getDeviceIds(ids);
    EXPECT_TRUE(ids.empty());
}

} // namespace
