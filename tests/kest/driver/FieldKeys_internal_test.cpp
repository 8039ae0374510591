// The plug-in's key index as function blocks and data points keep it: what their life
// cycle tells it, and a template applied again that keeps the settings of the live
// objects it matches by key.

#include "kest/driver/FieldTestSupport.h"

#include "kest/driver/AbstractKeyDB.h"
#include "kest/schema/Device.h"

#include <map>
#include <utility>

using namespace kest;
using namespace kest::testing;
using driver::AbstractKeyDB;
using driver::Driver;

namespace {

// Indexes function blocks by their meta handle and data points by their cfg handle,
// within the device; devices, channels and networks have no keys.
class HandleIndex : public AbstractKeyDB {
public:
    // The owner's address is part of the key, so the same handle in two devices makes two entries.
    // The objects are borrowed, and an entry must go before its object does.
    std::map<std::pair<const base::Unique*, int32_t>, driver::Fb*> fbs;
    std::map<std::pair<const base::Unique*, int32_t>, driver::Dp*> dps;

    int32_t getKeyCount(const schema::fragment::DeviceDp&) override { return 1; }
    int32_t getKeyCount(const schema::fragment::DeviceFb&) override { return 1; }
    int32_t getKeyCount(const schema::Device&) override { return 0; }
    int32_t getKeyCount(const schema::Channel&) override { return 0; }
    int32_t getKeyCount(const schema::Network&) override { return 0; }
    // A negative handle means there is no key, while 0 is a valid one.
    bool hasKey(int32_t, const schema::fragment::DeviceDp& d) override { return d.getCfg().getHandle() >= 0; }
    bool hasKey(int32_t, const schema::fragment::DeviceFb& f) override { return f.getMeta().getHandle() >= 0; }
    bool hasKey(int32_t, const schema::Device&) override { return false; }
    bool hasKey(int32_t, const schema::Channel&) override { return false; }
    bool hasKey(int32_t, const schema::Network&) override { return false; }
    // The device is named as owner, not the block, so handles of data points are shared across all
    // blocks of a device. The tests accordingly search with the device's address.
    int32_t getOwnerKind(const schema::fragment::DeviceDp&) override { return OwnerDevice; }
    int32_t getOwnerKind(const schema::fragment::DeviceFb&) override { return OwnerDevice; }
    int32_t getOwnerKind(const schema::Device&) override { return OwnerNone; }
    int32_t getOwnerKind(const schema::Channel&) override { return OwnerNone; }
    int32_t getOwnerKind(const schema::Network&) override { return OwnerNone; }
    int64_t getKeyValue(int32_t, const schema::fragment::DeviceDp& d) override { return d.getCfg().getHandle(); }
    int64_t getKeyValue(int32_t, const schema::fragment::DeviceFb& f) override { return f.getMeta().getHandle(); }
    int64_t getKeyValue(int32_t, const schema::Device&) override { return -1; }
    int64_t getKeyValue(int32_t, const schema::Channel&) override { return -1; }
    int64_t getKeyValue(int32_t, const schema::Network&) override { return -1; }
    driver::Dp* findByDocumentKey(base::Unique& owner, int32_t, const schema::fragment::DeviceDp& d) override
    {
        // The handle comes from the document passed in, not from a live object. That lets a
        // fragment of a template find the live data point that carries the same handle.
        auto it = dps.find({&owner, d.getCfg().getHandle()});
        return it == dps.end() ? nullptr : it->second;
    }
    driver::Fb* findByDocumentKey(base::Unique& owner, int32_t, const schema::fragment::DeviceFb& f) override
    {
        auto it = fbs.find({&owner, f.getMeta().getHandle()});
        return it == fbs.end() ? nullptr : it->second;
    }
    driver::Device* findByDocumentKey(base::Unique&, int32_t, const schema::Device&) override { return nullptr; }
    driver::Channel* findByDocumentKey(base::Unique&, int32_t, const schema::Channel&) override { return nullptr; }
    driver::Network* findByDocumentKey(base::Unique&, int32_t, const schema::Network&) override { return nullptr; }
    void transferKey(base::Unique&, int32_t, driver::Dp&, driver::Dp&) override {}
    void transferKey(base::Unique&, int32_t, driver::Fb&, driver::Fb&) override {}
    void transferKey(base::Unique&, int32_t, driver::Device&, driver::Device&) override {}
    void transferKey(base::Unique&, int32_t, driver::Channel&, driver::Channel&) override {}
    void transferKey(base::Unique&, int32_t, driver::Network&, driver::Network&) override {}
    // Assignment overwrites, so the last data point inserted under a handle holds it. When "b"
    // takes handle 3 from "a", the entry for 3 simply points to "b" from then on.
    void insertObject(base::Unique& owner, driver::Dp& d) override { dps[{&owner, d.getHandle()}] = &d; }
    void insertObject(base::Unique& owner, driver::Fb& f) override
    {
        fbs[{&owner, f.getCfg()->getMeta().getHandle()}] = &f;
    }
    void insertObject(base::Unique&, driver::Device&) override {}
    void insertObject(base::Unique&, driver::Channel&) override {}
    void insertObject(base::Unique&, driver::Network&) override {}
    bool hasObject(base::Unique&, const driver::Dp&) override { return false; }
    bool hasObject(base::Unique&, const driver::Fb&) override { return false; }
    bool hasObject(base::Unique&, const driver::Device&) override { return false; }
    bool hasObject(base::Unique&, const driver::Channel&) override { return false; }
    bool hasObject(base::Unique&, const driver::Network&) override { return false; }
    // Removal goes by object and not by key. The handle may have changed since the insertion, and
    // the entry under it may by now belong to another data point, which must stay.
    void removeObject(base::Unique&, driver::Dp& d) override { erase(dps, &d); }
    void removeObject(base::Unique&, driver::Fb& f) override { erase(fbs, &f); }
    void removeObject(base::Unique&, driver::Device&) override {}
    void removeObject(base::Unique&, driver::Channel&) override {}
    void removeObject(base::Unique&, driver::Network&) override {}

private:
    template <class Map, class T>
    static void erase(Map& map, T* object)
    {
        // map.erase returns the iterator after the erased entry, so the loop never steps from an
        // invalid one. It runs to the end because one object may stand under several keys.
        for (auto it = map.begin(); it != map.end();) it = it->second == object ? map.erase(it) : std::next(it);
    }
};

class KeyedDp : public driver::Dp {
public:
    // Counts the calls, so a test can tell one notification from several.
    void onKeysInvalidated() override { ++invalidated; }
    int invalidated = 0;
};

class IndexedDriver : public FieldDriver {
public:
    driver::AbstractKeyDB* getKeyDB() override { return &index; }
    // The index lives inside the driver, so pointers to it are valid only as long as the driver
    // is.
    HandleIndex index;
};

class FieldKeysTest : public FieldFixture {
protected:
    FieldDriver* makeDriver() override
    {
        auto* own = new IndexedDriver();
        // The fixture keeps a typed pointer to the index here, before the driver is handed over
        // and known only by its base class.
        index = &own->index;
        // Each data point becomes a KeyedDp, which the static_cast in the tests relies on.
        own->makeDp = [](driver::Fb&, const std::string&) -> driver::Dp* { return new KeyedDp(); };
        return own;
    }
    driver::Dp* indexedDp(const base::Unique* owner, int32_t handle)
    {
        // Searches with find and not with [], which would add an empty entry and spoil the size
        // checks.
        auto it = index->dps.find(std::make_pair(owner, handle));
        return it == index->dps.end() ? nullptr : it->second;
    }
    driver::Fb* indexedFb(const base::Unique* owner, int32_t handle)
    {
        auto it = index->fbs.find(std::make_pair(owner, handle));
        return it == index->fbs.end() ? nullptr : it->second;
    }
    HandleIndex* index = nullptr;
};

// The handles are 1 for the block and 3 and 4 for its data points. The label and unit of "a" are
// there to be recognised when a template is applied over them.
const std::string kIndexed = R"({"f":{"meta":{"type":"/~/type/fb/test","handle":1},"dp":{)"
                             R"("a":{"cfg":{"type":"/~/type/dpCfg","handle":3,"label":"live a","unit":"K"}},)"
                             R"("b":{"cfg":{"type":"/~/type/dpCfg","handle":4}}}}})";

TEST_F(FieldKeysTest, TheLifeCycleKeepsTheIndexCurrent)
{
    driver::Device* device = putDevice(5, kIndexed);
    ASSERT_EQ(2u, index->dps.size());
    EXPECT_EQ(dp(5, "f", "a"), indexedDp(device, 3));
    EXPECT_EQ(device->getFbByName("f"), indexedFb(device, 1));
    // A point that takes another's handle takes its key; the other learns of it.
    auto* a = static_cast<KeyedDp*>(dp(5, "f", "a"));
    host("PUT", "/~/5/fb/f/dp/b/cfg/handle", "3");
    EXPECT_EQ(dp(5, "f", "b"), indexedDp(device, 3));
    EXPECT_EQ(1, a->invalidated);
    // Deleted, it is gone from the index.
    host("DELETE", "/~/5/fb/f/dp/b");
    // "a" still has handle 3 in its configuration but lost the key to "b", and it does not get it
    // back when "b" goes.
    EXPECT_EQ(nullptr, indexedDp(device, 3));
    host("DELETE", "/~/5");
    // Deleting the device has to take out the entries of its block and data points as well, or the
    // index would keep pointers to freed objects.
    EXPECT_TRUE(index->dps.empty());
    EXPECT_TRUE(index->fbs.empty());
}

TEST_F(FieldKeysTest, ATemplateAppliedAgainKeepsTheSettingsOfTheObjectsItMatches)
{
    // This flag is set before the template is asked for, so the settings of live blocks are
    // carried over when the answer is applied.
    driver->setDriverFlag(Driver::DF_EnableInheritFbs, true);
    driver::Device* device = putDevice(5, kIndexed);
    device->requestTemplate();
    // The answer must carry the id of the driver's own request, so the GET is searched among the
    // messages sent. -1 stands for none found and fails the assertion below.
    int64_t msgId = -1;
    for (auto& message : router.take()) {
        // The router may hold other kinds of messages too; the cast gives null for those and they
        // are skipped.
        auto* request = dynamic_cast<rest::RestRequest*>(message.get());
        if (request && request->getMethod() == rest::GET) msgId = request->getMsgId();
    }
    ASSERT_GE(msgId, 0);
    // Other names, the same handles: the live settings win over the template's.
    auto answer = std::make_unique<rest::RestRequest>();
    // The template names its block "g" with handle 1, which matches "f", and its data points "x"
    // with 3, which matches "a", and "y" with 9, which matches nothing.
    ASSERT_TRUE(answer->parse("{\"msgID\":" + std::to_string(msgId) +
                              R"(,"body":{"meta":{"type":"/~/type/dev/test/plain"},"fb":{"g":{"meta":)"
                              R"({"type":"/~/type/fb/test","handle":1},"dp":{"x":{"cfg":{"type":"/~/type/dpCfg",)"
                              R"("handle":3,"label":"template x"}},"y":{"cfg":{"type":"/~/type/dpCfg","handle":9,)"
                              R"("label":"template y"}}}}}}})"));
    process(std::move(answer));
    ASSERT_NE(nullptr, dp(5, "g", "x"));
    EXPECT_EQ("live a", *dp(5, "g", "x")->cfg()->getLabel());
    // The template gives "x" no unit at all, so K can only have come from the live "a".
    EXPECT_EQ("K", *dp(5, "g", "x")->cfg()->getUnit());
    EXPECT_EQ("template y", *dp(5, "g", "y")->cfg()->getLabel()) << "no live point with its handle";
    // The match carries settings, not names: the block is now "g", as the template says, and the
    // old one is gone.
    EXPECT_EQ(nullptr, device->getFbByName("f"));
    // Key 3 has to lead to the new object, since the data point it led to before went with the old
    // block.
    EXPECT_EQ(dp(5, "g", "x"), indexedDp(device, 3));
}

} // namespace
