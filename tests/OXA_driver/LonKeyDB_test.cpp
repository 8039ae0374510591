// The LON driver's key database: its five kinds and their handle rules, the index kept per
// parent, handles handed over, and the framework keeping it in step as documents change.

#include "OXA_driver/LonDriverTestSupport.h"

#include "OXA_driver/LonKeyDB.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kest;
using namespace kest::testing;
using lon_driver::LonKeyDB;

namespace {

std::string handleMeta(int handle) { return "\"handle\":" + std::to_string(handle); }

// Live objects of every kind, kept by the test, none of them known to the driver's maps:
// the key database sees only what a test hands it.
class LonKeyDBTest : public LonDriverFixture {
public:
    void SetUp() override
    {
        LonDriverFixture::SetUp();
        keyDb = dynamic_cast<LonKeyDB*>(driver->getKeyDB());
        ASSERT_NE(nullptr, keyDb);
        keyDb->reset();
        owner = makeDevice(-1);
    }
    void TearDown() override
    {
        keyDb->reset();
        dps.clear();
        fbs.clear();
        fbCfgs.clear();
        dpCfgs.clear();
        documents.clear();
        LonDriverFixture::TearDown();
    }

    template <class T, class S>
    T* makeDocument(const std::string& type, int handle)
    {
        auto* object = new T();
        object->setDriver(driver.get());
        object->setUri(base::Uri::getIdUri(++lastId));
        if (handle != kNoMeta) object->setCfg(document<S>(docText(type, lastId, handleMeta(handle))), true);
        documents.emplace_back(object);
        return object;
    }
    driver::Network* makeNetwork(int handle) { return makeDocument<driver::Network, schema::Network>(kNetworkType, handle); }
    driver::Channel* makeChannel(int handle) { return makeDocument<driver::Channel, schema::Channel>(kChannelType, handle); }
    driver::Device* makeDevice(int handle) { return makeDocument<driver::Device, schema::Device>(kDeviceType, handle); }
    // Function blocks and data points on the test's device.
    driver::Fb* makeFb(int handle)
    {
        fbCfgs.emplace_back(new schema::fragment::DeviceFb());
        fbCfgs.back()->getMeta().setHandle(handle);
        fbs.emplace_back(new driver::Fb());
        fbs.back()->setCfg(fbCfgs.back().get());
        fbs.back()->setDevice(owner);
        return fbs.back().get();
    }
    driver::Dp* makeDp(int handle)
    {
        if (!dpFb) dpFb = makeFb(-1);
        dpCfgs.emplace_back(new schema::fragment::DeviceDp());
        dpCfgs.back()->getCfgChangeable().setHandle(handle);
        dps.emplace_back(new driver::Dp());
        dps.back()->setFb(dpFb);
        dps.back()->setCfg(dpCfgs.back().get());
        return dps.back().get();
    }

    driver::Network* make(driver::Network*, int handle) { return makeNetwork(handle); }
    driver::Channel* make(driver::Channel*, int handle) { return makeChannel(handle); }
    driver::Device* make(driver::Device*, int handle) { return makeDevice(handle); }
    driver::Fb* make(driver::Fb*, int handle) { return makeFb(handle); }
    driver::Dp* make(driver::Dp*, int handle) { return makeDp(handle); }

    // Where the kind is filed: the driver, or the device the block sits on.
    base::Unique& parentOf(const driver::Document&) { return *driver; }
    base::Unique& parentOf(const driver::Fb&) { return *owner; }
    base::Unique& parentOf(const driver::Dp&) { return *owner; }

    static int handleOf(const driver::Network& o) { return o.getCfg() ? o.getCfg()->getMeta()->_handle : kNoMeta; }
    static int handleOf(const driver::Channel& o) { return o.getCfg() ? o.getCfg()->getMeta()->getHandle() : kNoMeta; }
    static int handleOf(const driver::Device& o) { return o.getCfg() ? o.getCfg()->getMeta()->getHandle() : kNoMeta; }
    static int handleOf(const driver::Fb& o) { return o.getCfg()->getMeta().getHandle(); }
    static int handleOf(const driver::Dp& o) { return o.getCfg()->getCfg().getHandle(); }

    template <class T>
    static const auto& schemaOf(const T& object)
    {
        return *object.getCfg();
    }

    // An object made without configuration.
    static constexpr int kNoMeta = -1000;

    LonKeyDB* keyDb = nullptr;
    driver::Device* owner = nullptr;
    driver::Fb* dpFb = nullptr;
    int lastId = 100;
    std::vector<std::unique_ptr<driver::Document>> documents;
    std::vector<std::unique_ptr<schema::fragment::DeviceFb>> fbCfgs;
    std::vector<std::unique_ptr<schema::fragment::DeviceDp>> dpCfgs;
    std::vector<std::unique_ptr<driver::Dp>> dps;
    std::vector<std::unique_ptr<driver::Fb>> fbs;
};

TEST_F(LonKeyDBTest, EachKindHasOneKeyWithinItsParentAndItsOwnRuleForAHandle)
{
    // What the database says of an object's configuration.
    struct Reading {
        bool hasKey = false;
        bool hasOtherKey = false;
        int64_t value = 0;
        int32_t count = 0;
        int32_t ownerKind = 0;
    };
    auto read = [this](const auto& object) {
        const auto& s = schemaOf(object);
        Reading r;
        r.hasKey = keyDb->hasKey(0, s);
        for (int index : {1, 2, 3, 4, 5, 100, -1}) r.hasOtherKey = r.hasOtherKey || keyDb->hasKey(index, s);
        r.value = keyDb->getKeyValue(0, s);
        r.count = keyDb->getKeyCount(s);
        r.ownerKind = keyDb->getOwnerKind(s);
        return r;
    };
    struct Case {
        const char* kind;
        int handle;
        bool hasKey;
    };
    const Case cases[] = {
        {"channel", 0, false}, {"channel", -1, false}, {"channel", 5, true},  {"network", 0, true},
        {"network", -1, false}, {"device", 0, true},   {"device", -1, false}, {"fb", 0, true},
        {"fb", -1, false},     {"dp", 0, true},        {"dp", -1, false},     {"dp", 12, true},
    };
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        const Reading r = kind == "channel"   ? read(*makeChannel(c.handle))
                          : kind == "network" ? read(*makeNetwork(c.handle))
                          : kind == "device"  ? read(*makeDevice(c.handle))
                          : kind == "fb"      ? read(*makeFb(c.handle))
                                              : read(*makeDp(c.handle));
        const bool onDevice = kind == "fb" || kind == "dp";
        EXPECT_EQ(c.hasKey, r.hasKey) << c.kind << " " << c.handle;
        EXPECT_FALSE(r.hasOtherKey) << c.kind;
        EXPECT_EQ(c.handle, r.value) << c.kind << " " << c.handle;
        EXPECT_EQ(1, r.count) << c.kind;
        EXPECT_EQ(onDevice ? driver::AbstractKeyDB::OwnerDevice : driver::AbstractKeyDB::OwnerDriver, r.ownerKind)
            << c.kind;
    }
}

TEST_F(LonKeyDBTest, AnObjectWithoutMetaReadsAsHavingNoHandle)
{
    driver::Channel* channel = makeChannel(kNoMeta);
    driver::Device* device = makeDevice(kNoMeta);
    keyDb->insertObject(*driver, *channel);
    keyDb->insertObject(*driver, *device);
    // Filed under the value of "none" all the same, and found there.
    EXPECT_EQ(channel, keyDb->lookup(*driver, 0, schemaOf(*makeChannel(0))));
    EXPECT_EQ(device, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(-1))));
    EXPECT_TRUE(keyDb->hasObject(*driver, *channel));
}

TEST_F(LonKeyDBTest, LookupLeavesAnUnusedParentAloneFindPreparesIt)
{
    driver::Channel* probe = makeChannel(5);
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*probe)));
    EXPECT_EQ(0u, keyDb->recordCount<driver::Channel>());
    EXPECT_EQ(nullptr, keyDb->findByDocumentKey(*driver, 0, schemaOf(*probe)));
    EXPECT_EQ(1u, keyDb->recordCount<driver::Channel>());
    // Other kinds keep their own records.
    EXPECT_EQ(0u, keyDb->recordCount<driver::Device>());
    EXPECT_EQ(0u, keyDb->recordCount<driver::Network>());
}

// Every kind files, finds, hands over and forgets its objects the same way; only the
// parent and the handle left behind differ.
template <class T>
void checkKeyLifecycle(LonKeyDBTest& t, LonKeyDB& db, const char* kind, int released)
{
    SCOPED_TRACE(kind);
    T* first = t.make(static_cast<T*>(nullptr), 7);
    T* second = t.make(static_cast<T*>(nullptr), 7);
    base::Unique& parent = t.parentOf(*first);

    // A second object under the same key drops the first from the index.
    db.insertObject(parent, *first);
    EXPECT_EQ(first, db.lookup(parent, 0, t.schemaOf(*first)));
    db.insertObject(parent, *second);
    EXPECT_EQ(second, db.lookup(parent, 0, t.schemaOf(*first)));
    EXPECT_FALSE(db.hasObject(parent, *first));
    EXPECT_TRUE(db.hasObject(parent, *second));
    // Removing the dropped one takes nothing else along.
    db.removeObject(parent, *first);
    EXPECT_EQ(second, db.lookup(parent, 0, t.schemaOf(*second)));

    // The key moves: the new holder gets the handle and is filed, the old one is left
    // with "none" and is not.
    T* taker = t.make(static_cast<T*>(nullptr), 9);
    db.insertObject(parent, *taker);
    db.transferKey(parent, 0, *taker, *second);
    EXPECT_EQ(7, LonKeyDBTest::handleOf(*taker));
    EXPECT_EQ(released, LonKeyDBTest::handleOf(*second));
    EXPECT_EQ(taker, db.lookup(parent, 0, t.schemaOf(*taker)));
    EXPECT_FALSE(db.hasObject(parent, *second));
    // Its old key 9 went with it.
    EXPECT_EQ(nullptr, db.lookup(parent, 0, t.schemaOf(*t.make(static_cast<T*>(nullptr), 9))));
    // Moving a key to its holder changes nothing.
    db.transferKey(parent, 0, *taker, *taker);
    EXPECT_EQ(7, LonKeyDBTest::handleOf(*taker));
    EXPECT_EQ(taker, db.lookup(parent, 0, t.schemaOf(*taker)));

    // From a holder that has no handle: the object gets "none" too and is not filed.
    T* empty = t.make(static_cast<T*>(nullptr), released);
    T* other = t.make(static_cast<T*>(nullptr), 3);
    db.insertObject(parent, *other);
    db.transferKey(parent, 0, *other, *empty);
    EXPECT_EQ(released, LonKeyDBTest::handleOf(*other));
    EXPECT_FALSE(db.hasObject(parent, *other));
    EXPECT_EQ(nullptr, db.lookup(parent, 0, t.schemaOf(*t.make(static_cast<T*>(nullptr), 3))));

    // Removed, it is not found under its former key; an object never filed changes nothing.
    db.removeObject(parent, *taker);
    EXPECT_EQ(nullptr, db.lookup(parent, 0, t.schemaOf(*taker)));
    db.removeObject(parent, *t.make(static_cast<T*>(nullptr), 7));

    // Erasing by document drops what is filed under its key.
    db.insertObject(parent, *taker);
    db.erase(parent, t.schemaOf(*taker));
    EXPECT_EQ(nullptr, db.lookup(parent, 0, t.schemaOf(*taker)));
    EXPECT_FALSE(db.hasObject(parent, *taker));
}

TEST_F(LonKeyDBTest, EveryKindFilesFindsHandsOverAndForgets)
{
    checkKeyLifecycle<driver::Network>(*this, *keyDb, "network", -1);
    checkKeyLifecycle<driver::Channel>(*this, *keyDb, "channel", 0);
    checkKeyLifecycle<driver::Device>(*this, *keyDb, "device", -1);
    checkKeyLifecycle<driver::Fb>(*this, *keyDb, "fb", -1);
    checkKeyLifecycle<driver::Dp>(*this, *keyDb, "dp", -1);
}

TEST_F(LonKeyDBTest, AHandedOverKeyIsReportedForBothObjects)
{
    driver::Device* previous = makeDevice(5);
    driver::Device* taker = makeDevice(6);
    previous->setCfgChanged(false);
    taker->setCfgChanged(false);
    keyDb->insertObject(*driver, *previous);
    keyDb->transferKey(*driver, 0, *taker, *previous);
    EXPECT_TRUE(taker->getCfgChanged());
    EXPECT_TRUE(previous->getCfgChanged());

    // A block's handle is part of its device's document.
    driver::Fb* fbFrom = makeFb(2);
    driver::Fb* fbTo = makeFb(3);
    owner->setCfgChanged(false);
    keyDb->transferKey(*owner, 0, *fbTo, *fbFrom);
    EXPECT_TRUE(owner->getCfgChanged());

    // Without meta there is nothing to write.
    driver::Channel* bare = makeChannel(kNoMeta);
    driver::Channel* holder = makeChannel(4);
    keyDb->insertObject(*driver, *holder);
    keyDb->transferKey(*driver, 0, *bare, *holder);
    EXPECT_EQ(nullptr, bare->getCfg());
    EXPECT_EQ(0, handleOf(*holder));
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*holder)));
}

TEST_F(LonKeyDBTest, AnObjectFiledAgainUnderANewHandleIsGoneAfterItsRemoval)
{
    driver::Device* device = makeDevice(3);
    keyDb->insertObject(*driver, *device);
    dynamic_cast<schema::Device::Meta*>(device->getMetaChangeable())->setHandle(5);
    keyDb->insertObject(*driver, *device);
    EXPECT_EQ(device, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(5))));
    // Not under its old handle either.
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(3))));

    keyDb->removeObject(*driver, *device);
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(5))));
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(3))));
    EXPECT_FALSE(keyDb->hasObject(*driver, *device));
}

TEST_F(LonKeyDBTest, KeyIndicesOtherThanZeroDoNothing)
{
    driver::Channel* channel = makeChannel(5);
    driver::Channel* other = makeChannel(6);
    keyDb->insertObject(*driver, *channel);
    for (int index : {1, 2, 3, 4, 5, 64, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(nullptr, keyDb->findByDocumentKey(*driver, index, schemaOf(*channel)));
        EXPECT_EQ(nullptr, keyDb->lookup(*driver, index, schemaOf(*channel)));
        EXPECT_EQ(-1, keyDb->getKeyValue(index, schemaOf(*channel)));
        keyDb->transferKey(*driver, index, *other, *channel);
        EXPECT_EQ(5, handleOf(*channel));
        EXPECT_EQ(6, handleOf(*other));
    }
    EXPECT_EQ(channel, keyDb->lookup(*driver, 0, schemaOf(*channel)));
}

TEST_F(LonKeyDBTest, BlocksAndDataPointsAreKeptPerDevice)
{
    driver::Fb* here = makeFb(4);
    driver::Device* elsewhere = makeDevice(-1);
    driver::Fb* there = makeFb(4);
    there->setDevice(elsewhere);
    keyDb->insertObject(*owner, *here);
    keyDb->insertObject(*elsewhere, *there);
    EXPECT_EQ(here, keyDb->lookup(*owner, 0, schemaOf(*here)));
    EXPECT_EQ(there, keyDb->lookup(*elsewhere, 0, schemaOf(*here)));
    // A block's handle says nothing about a data point with the same number.
    EXPECT_EQ(nullptr, keyDb->lookup(*owner, 0, schemaOf(*makeDp(4))));
    EXPECT_EQ(2u, keyDb->recordCount<driver::Fb>());
}

TEST_F(LonKeyDBTest, EveryDriverSharesOneDatabase)
{
    lon_driver::LonDriver other;
    EXPECT_EQ(keyDb, other.getKeyDB());
}

TEST_F(LonKeyDBTest, ACollectionKeepsBothIndicesInStepThroughAnyOperations)
{
    // Against a plain model: key -> object, and object -> key.
    driver::ObjectCollection<driver::Device, int> collection;
    std::vector<driver::Device*> objects;
    for (int i = 0; i < 12; ++i) objects.push_back(makeDevice(-1));
    std::map<int, driver::Device*> byKey;
    std::map<driver::Device*, int> byObject;
    std::mt19937 random(20261229u);
    for (int step = 0; step < 20000; ++step) {
        driver::Device* object = objects[random() % objects.size()];
        const int key = static_cast<int>(random() % 8);
        switch (random() % 3) {
        case 0: // file
            if (byObject.count(object)) byKey.erase(byObject[object]);
            if (byKey.count(key)) byObject.erase(byKey[key]);
            byKey[key] = object;
            byObject[object] = key;
            collection.file(*object, key);
            break;
        case 1: // erase a key
            if (byKey.count(key)) byObject.erase(byKey[key]);
            byKey.erase(key);
            collection.erase(key);
            break;
        default: // remove an object
            if (byObject.count(object)) byKey.erase(byObject[object]);
            byObject.erase(object);
            collection.remove(*object);
            break;
        }
        ASSERT_EQ(byKey.size(), collection.size()) << step;
        for (int k = 0; k < 8; ++k)
            ASSERT_EQ(byKey.count(k) ? byKey[k] : nullptr, collection.get(k)) << step << " key " << k;
        for (driver::Device* o : objects) {
            int filedUnder = -1;
            ASSERT_EQ(byObject.count(o) > 0, collection.keyOf(*o, filedUnder)) << step;
            ASSERT_EQ(byObject.count(o) > 0, collection.has(*o)) << step;
            if (byObject.count(o)) {
                ASSERT_EQ(byObject[o], filedUnder) << step;
            }
        }
    }
}

// The framework reads and changes the index as the host's documents come and go.
class LonKeyDBFramework : public LonKeyDBTest {
protected:
    driver::Device* put(int id, int handle)
    {
        process(request("PUT", "/~/" + std::to_string(id), docText(kLonDeviceType, id, handleMeta(handle))));
        return driver->getDevice(id);
    }
    int handleOfDevice(int id) { return driver->getDevice(id)->getCfg()->getMeta()->getHandle(); }
};

TEST_F(LonKeyDBFramework, AHandleTakenByAnotherDeviceMovesAndIsReported)
{
    driver::Device* first = put(10, 7);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, keyDb->lookup(*driver, 0, schemaOf(*first)));
    router.clear();

    driver::Device* second = put(11, 7);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(second, keyDb->lookup(*driver, 0, schemaOf(*second)));
    EXPECT_EQ(-1, handleOfDevice(10));
    EXPECT_EQ(7, handleOfDevice(11));
    EXPECT_FALSE(keyDb->hasObject(*driver, *first));
    bool reported = false;
    for (const std::string& line : sent())
        if (line.find("PUT /~/10") == 0 && line.find("\"handle\"") != std::string::npos) reported = true;
    EXPECT_TRUE(reported);

    // A new handle files the device again; its old one is free.
    put(11, 8);
    EXPECT_EQ(second, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(8))));
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(7))));

    // Deleted, it is not found any more.
    process(request("DELETE", "/~/11"));
    EXPECT_EQ(nullptr, driver->getDevice(11));
    EXPECT_EQ(nullptr, keyDb->lookup(*driver, 0, schemaOf(*makeDevice(8))));
}

} // namespace
