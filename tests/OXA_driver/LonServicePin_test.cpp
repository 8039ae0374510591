// Service pins pressed on the virtual network, as the network interface's scanner lists
// them: the device's identity and the domain it answers with, once per device.

#include "OXA_driver/LonBusTestSupport.h"
#include "OXA_driver/LonScanTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

// The tests press a pin on a simulated device and compare the scanner's list as text. The received
// 0x6A messages show whether the driver asked the device for its domain or used the entry it
// already had.
class LonServicePin : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        // The scanner's document must carry the interface's own id, otherwise the pins that arrive
        // there are not listed under it.
        const std::string own = lon_driver::NeuronId(ni->getOwnUniqueId()).toString();
        host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":")" + own + "\""));
        drain();
        // Messages and requests left over from the setup must not be mistaken for the effect of a
        // pin.
        router.clear();
        dropRequests();
        ASSERT_NE(nullptr, pins());
    }
    driver::Dp* pins()
    {
        return driver->getDp(base::Uri("/~/60/fb/scanner/dp/servicePinMessages"));
    }
    // Gives "none" when there is no value at all, which is not the same as "{}", the list without
    // entries.
    std::string list()
    {
        const json::Value* v = pins()->getFb()->getDpValueObj("servicePinMessages");
        return v ? v->stringify(0) : "none";
    }
    // The pin's message reaches the driver, which handles it; for a device that does not
    // answer, the clock moves on meanwhile (for one that does, it stands, so that no request
    // is sent again).
    void press(const std::string& node, bool answers = true)
    {
        ASSERT_TRUE(net.pressServicePin(node));
        // Draining before the message is queued would find nothing to do, and the list would be
        // read too early.
        ASSERT_TRUE(waitQueued(1));
        if (answers) {
            drain();
            return;
        }
        withClockRunning([this] { drain(); });
    }
    // A time far in the past makes an update visible even when two pins follow each other closely.
    void markOld() { pins()->datChangeable()->setLastUpdate("2000-01-01T00:00:00Z"); }
    std::string lastUpdate() { return pins()->dat()->getLastUpdate(); }
};

// The entry as long as the driver has no object for the device: it has no "Id".
const std::string kFcu1Entry = R"({"uniqueId":"0A 00 00 00 00 01","programId":"9000010203040501",)"
                               R"("domainId":"11","domainLength":"1"})";

// The count of 0x6A separates the cases: it is 1 after the first pin and still 1 after the second.
// The third pin shows that the list holds a single entry, since fcu2 appears under the same key
// "1" and fcu1 is gone.
TEST_F(LonServicePin, ANewDeviceIsListedWithTheDomainItAnswersWith)
{
    press("fcu1");
    EXPECT_EQ(R"({"1":)" + kFcu1Entry + "}", list());
    EXPECT_EQ(1u, received("fcu1", 0x6A).size());
    // Seen again: only the time moves on.
    markOld();
    press("fcu1");
    EXPECT_EQ(R"({"1":)" + kFcu1Entry + "}", list());
    EXPECT_NE("2000-01-01T00:00:00Z", lastUpdate());
    EXPECT_EQ(1u, received("fcu1", 0x6A).size()) << "nothing asked";
    // Another device takes the place.
    press("fcu2");
    EXPECT_EQ(R"({"1":{"uniqueId":"0A 00 00 00 00 02","programId":"9000010203040502",)"
              R"("domainId":"11","domainLength":"1"}})",
              list());
}

// The entry changes once, when the driver gets an object for the device. The first pin lists it
// without "Id", the second rebuilds it with one, and the third finds it complete and only renews
// the time.
TEST_F(LonServicePin, ADeviceTheDriverHoldsIsListedWithItsObject)
{
    press("fcu1");
    lon_driver::DriverDevice* fcu1 = putDevice(61, lonAddress("0A 00 00 00 00 01"), "");
    ASSERT_NE(nullptr, fcu1);
    // Listed without its object: built anew, its domain read through the device.
    press("fcu1");
    const std::string withId = R"({"1":{"uniqueId":"0A 00 00 00 00 01","programId":"9000010203040501",)"
                               R"("domainId":"11","domainLength":"1","Id":)" +
                               std::to_string(fcu1->getRID()) + "}}";
    EXPECT_EQ(withId, list());
    // One request from the first pin and one from the rebuilding; the last pin must leave it at
    // two.
    EXPECT_EQ(2u, received("fcu1", 0x6A).size());
    markOld();
    press("fcu1");
    EXPECT_EQ(withId, list());
    EXPECT_NE("2000-01-01T00:00:00Z", lastUpdate());
    EXPECT_EQ(2u, received("fcu1", 0x6A).size());
}

// The identity comes with the pin's message itself, so it is listed even though the domain request
// times out. Both domain fields are then left out rather than left empty.
TEST_F(LonServicePin, ADeviceThatDoesNotAnswerIsListedWithoutDomain)
{
    setFault("fcu1", R"({"code": "0x6A", "do": "silence"})");
    setFault("fcu1", R"({"code": "0x70", "do": "silence"})");
    press("fcu1", false);
    EXPECT_EQ(R"({"1":{"uniqueId":"0A 00 00 00 00 01","programId":"9000010203040501"}})", list());
}

// A plain number in place of the list must not stop the entry from being built as on an empty
// list.
TEST_F(LonServicePin, AListThatIsNoObjectIsReplaced)
{
    json::Value number(5);
    pins()->getFb()->setDpValueObj("servicePinMessages", number, nullptr, false);
    press("fcu1");
    EXPECT_EQ(R"({"1":)" + kFcu1Entry + "}", list());
}

// The document now names an id that is not the interface's own, so the pin finds no scanner: the
// list stays empty and the device is not even asked for its domain.
TEST_F(LonServicePin, APinAtAnInterfaceTheDriverDoesNotHoldChangesNothing)
{
    host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":"0A 00 00 00 00 99")"));
    drain();
    press("fcu1");
    EXPECT_EQ("{}", list());
    EXPECT_TRUE(received("fcu1", 0x6A).empty());
}

// The proposal goes to "found", keyed by the unique id, beside the normal list. The second half
// turns the flag off and presses another device's pin, because fcu1 is already in "found" and
// would prove nothing.
TEST_F(LonServicePin, WithCreateFromServicePinTheDeviceIsProposed)
{
    driver->setInterfaceMode(driver::Driver::DIM_Corvex);
    host("PUT", "/~/cmd/1/service/driverInited", R"({"processingState":"request"})");
    const std::string own = lon_driver::NeuronId(ni->getOwnUniqueId()).toString();
    // The document is sent again with the last of the five texts as "true", which turns on the
    // proposing.
    host("PUT", "/~/60", lonNiDoc(60, R"("uniqueId":")" + own + "\"", {"", "", "", "", "true"}));
    drain();
    dropRequests();
    press("fcu1");
    const json::Value* found = pins()->getFb()->getDpValueObj("found");
    ASSERT_NE(nullptr, found);
    const json::Value& meta = (*found)["0A 00 00 00 00 01"]["meta"];
    ASSERT_TRUE(meta.isObject()) << found->stringify(0);
    EXPECT_EQ("9000010203040501", meta["programId"].asString());
    EXPECT_EQ("11", meta["address"]["domain"]["0"]["domainId"].asString());
    // Without the flag only the list changes.
    host("PUT", "/~/60/fb/scanner/dp/createFromServicePin/dat/value", "false");
    drain();
    press("fcu2");
    EXPECT_TRUE(pins()->getFb()->getDpValueObj("found")->findProperty("0A 00 00 00 00 02") == nullptr);
}

} // namespace
