// Where a LON device sits: the routers between it and the network interface, the sides of
// the router pairs, and whether its path is commissioned.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/LonDriver.h"
#include "kest/driver/Channel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kest {
namespace testing {
namespace {

using lon_driver::DriverDevice;

// A complete key and value, not the bare id: putPair() splices it into a document and supplies the
// comma in front of it.
const std::string kRouterProgramId = R"("programId":"8000010101010401")";
const std::string kNiType = "/~/type/dev/LON/NI/local.json";

// Lays out channels and devices and reads the driver's answers back in short form. The put methods
// record a name for each device under its RID, and path() turns the RIDs the driver returns into
// those names, so that a test can spell out a whole path.
class LonRelations : public LonBusFixture {
protected:
    // Channels /~/21 to /~/24 besides /~/20.
    void SetUp() override
    {
        LonBusFixture::SetUp();
        for (int id = 21; id <= 24; ++id) host("PUT", "/~/" + std::to_string(id), docText(kLonChannelType, id));
        drain();
        router.clear();
    }
    // What `more` holds lands inside the link object and has to begin with a comma. on(20,
    // R"(,"router":"/~/32")") gives "link":{"channel":"/~/20","router":"/~/32"}.
    static std::string on(int channel, const std::string& more = std::string())
    {
        return R"("link":{"channel":"/~/)" + std::to_string(channel) + "\"" + more + "}";
    }
    DriverDevice* putNi(int id, int channel)
    {
        return named(id, "NI", putDevice(id, on(channel) + R"(,"interface":"LON1","uniqueId":"0A00000000FF")", "",
                                         kNiType));
    }
    // Unlike in on(), `more` stands beside the link object here, again with its own leading comma.
    DriverDevice* putField(int id, int channel, const std::string& more = std::string())
    {
        return named(id, "D" + std::to_string(id), putDevice(id, on(channel) + more, ""));
    }
    // A router pair: near on `from`, far on `to`, with the sides given.
    void putPair(int near, int from, int far, int to, const char* nearSide = "Near", const char* farSide = "Far")
    {
        const auto side = [](const char* text) {
            return std::string(R"(,"address":{"routerSide":")") + text + "\"}";
        };
        // Each half names the other as its router, so this first document refers to a device that
        // is put only afterwards. Both names carry the near id: putPair(31, 20, 32, 21) makes P31n
        // on channel 20 and P31f on channel 21. The unique id comes to twelve hex digits only with
        // ids of two digits.
        named(near, "P" + std::to_string(near) + "n",
              putDevice(near, on(from, R"(,"router":"/~/)" + std::to_string(far) + "\"") + "," + kRouterProgramId +
                                  side(nearSide) + R"(,"uniqueId":"0A000000)" + std::to_string(near) + "00\"",
                        ""));
        named(far, "P" + std::to_string(near) + "f",
              putDevice(far, on(to, R"(,"router":"/~/)" + std::to_string(near) + "\"") + "," + kRouterProgramId +
                                 side(farSide) + R"(,"uniqueId":"0A000000)" + std::to_string(far) + "00\"",
                        ""));
    }
    driver::Channel* channel(int id) { return driver->getChannel(base::Uri("/~/" + std::to_string(id))); }
    DriverDevice* device(int id) { return dynamic_cast<DriverDevice*>(driver->getDevice(id)); }
    // `target` is a channel and `id` a device, which must exist because it is dereferenced. The
    // driver's order is kept, and a RID that no put method recorded shows as "?".
    std::vector<std::string> path(int target, int id, bool* reached = nullptr)
    {
        std::vector<int64_t> rids;
        const bool found = driver->getDevicePath(channel(target), *device(id), rids, true);
        if (reached) *reached = found;
        std::vector<std::string> out;
        for (int64_t rid : rids) out.push_back(_names.count(rid) ? _names[rid] : "?");
        return out;
    }
    std::string side(int id) { return device(id)->getAddressString("routerSide"); }

private:
    DriverDevice* named(int, const std::string& name, DriverDevice* d)
    {
        // A device that could not be put stays null and gets no name, so the caller still sees the
        // failure.
        if (d) _names[d->getRID()] = name;
        return d;
    }
    std::map<int64_t, std::string> _names;
};

TEST_F(LonRelations, ThePathListsTheInterfaceThenThePairsNearestTheDeviceFirst)
{
    putNi(2, 20);
    putPair(31, 20, 32, 21);
    putPair(33, 21, 34, 22);
    putField(40, 22);
    putField(41, 21);
    putField(42, 20);
    putField(43, 23); // no router leads there
    bool reached = false;
    // Device 40 sits on 22, where 34 leads to 33 on 21; there 32 leads to 31 on 20. The pairs are
    // listed in that order, but within a pair the near half comes first.
    EXPECT_EQ((std::vector<std::string>{"NI", "P33n", "P33f", "P31n", "P31f"}), path(20, 40, &reached));
    EXPECT_TRUE(reached);
    EXPECT_EQ((std::vector<std::string>{"NI", "P31n", "P31f"}), path(20, 41));
    EXPECT_EQ((std::vector<std::string>{"NI"}), path(20, 42, &reached));
    EXPECT_TRUE(reached);
    EXPECT_TRUE(path(20, 2, &reached).empty()) << "the interface's own path";
    EXPECT_TRUE(reached);
    // The interface is listed even when no path exists, and the list can be empty when one does,
    // so only the returned flag tells whether the channel was reached.
    EXPECT_EQ((std::vector<std::string>{"NI"}), path(20, 43, &reached));
    EXPECT_FALSE(reached);
    // A router on the way lists only its partner.
    EXPECT_EQ((std::vector<std::string>{"NI", "P31n"}), path(20, 32));
    std::vector<int64_t> none;
    EXPECT_FALSE(driver->getDevicePath(nullptr, *device(40), none, true));
}

TEST_F(LonRelations, APairMarkedTheWrongWayRoundIsFollowedOnceTheSidesAreValidated)
{
    putNi(2, 20);
    putPair(31, 20, 32, 21, "Far", "Near");
    putPair(33, 21, 34, 22, "Far", "Far");
    putField(40, 22);
    bool reached = true;
    // On 21 the way on to 20 leads through 32, which is marked Near here. The flag starts as true
    // so that the false has to come from this call.
    path(20, 40, &reached);
    EXPECT_FALSE(reached);

    // A field device leaves the sides alone; the network interface decides them.
    device(40)->validateRouterSide();
    EXPECT_EQ("Far", side(31));
    device(2)->validateRouterSide();
    // Seen from the interface on 20, 31 is the half on its own channel and becomes near, 32 far.
    // From 21 the same goes for 33 and 34, although both were marked Far.
    EXPECT_EQ("Near", side(31));
    EXPECT_EQ("Far", side(32));
    EXPECT_EQ("Near", side(33));
    EXPECT_EQ("Far", side(34));
    EXPECT_EQ((std::vector<std::string>{"NI", "P33n", "P33f", "P31n", "P31f"}), path(20, 40, &reached));
    EXPECT_TRUE(reached);
}

TEST_F(LonRelations, LoopsInTheTopologyEnd)
{
    putNi(2, 20);
    putPair(31, 20, 32, 21);
    // Two pairs that lead from 21 to 22 and back.
    putPair(33, 21, 34, 22);
    // Following the routers goes from 21 through 33 and 34 to 22, then through 35 and 36 back to
    // 21. That both calls below return at all is part of what is tested.
    putPair(35, 22, 36, 21);
    putField(40, 23);
    bool reached = true;
    EXPECT_EQ((std::vector<std::string>{"NI"}), path(20, 40, &reached));
    EXPECT_FALSE(reached);
    driver->validateRouterSide(*device(2), true);
    EXPECT_EQ("Near", side(33));
    EXPECT_EQ("Far", side(34));
    // 36 is on 21 too: the walk through 21 makes it near and its partner far.
    EXPECT_EQ("Near", side(36));
    EXPECT_EQ("Far", side(35));
}

TEST_F(LonRelations, APathIsCommissionedWhenEveryRouterOnItIsReady)
{
    putField(40, 22);
    EXPECT_FALSE(driver->isDevicePathCommissioned(*device(40))) << "no network interface";
    putNi(2, 20);
    putPair(31, 20, 32, 21);
    putPair(33, 21, 34, 22);
    putField(41, 23);
    EXPECT_TRUE(driver->isDevicePathCommissioned(*device(40)));
    EXPECT_TRUE(driver->isDevicePathCommissioned(*device(41))) << "no path: not held back";
    // Only 34, the far half of the outer pair, is made to wait for commissioning. That is enough
    // to hold back 40 behind it, while 41 on channel 23 has no path and stays unaffected.
    device(34)->setCommissionRequest(true);
    EXPECT_FALSE(driver->isDevicePathCommissioned(*device(40)));
    EXPECT_TRUE(driver->isDevicePathCommissioned(*device(41)));
}

} // namespace
} // namespace testing
} // namespace kest
