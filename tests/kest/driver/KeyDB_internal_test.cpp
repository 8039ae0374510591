// The plug-in's key database as the driver keeps it in step: which calls reach it when
// objects are updated and deleted, and when none are made.

#include "kest/driver/DriverTestSupport.h"

#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/DriverImpl.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"

#include <map>
#include <utility>

using namespace kest;
using namespace kest::testing;
using driver::AbstractKeyDB;

namespace {

// Indexes data points by their handle within the owner it is told; records every call
// that changes the index. The other kinds answer with the count and owner kind set.
class RecordingKeyDB : public AbstractKeyDB {
public:
    // Tests set this to steer the driver: 0 and -3 come back unchanged as the result of getKeys,
    // and 2 makes an update refuse to index.
    int32_t keyCount = 1;
    // Decides which object getKeys picks as the owner; the driver, device, function block and
    // channel kinds each lead to a different one.
    int32_t ownerKind = OwnerDevice;
    std::vector<std::string> calls;
    // Labels by address, so that a recorded call reads "insert a in device". Owners are registered
    // through their own type but looked up through base::Unique, so both pointers must hold the
    // same address.
    std::map<const void*, std::string> names;
    // The key is the owner together with the handle, so one handle can occur once under each
    // owner. The data points are only referenced, not owned.
    std::map<std::pair<const base::Unique*, int32_t>, driver::Dp*> index;

    // Asks count first, because operator[] alone would add an empty entry for an unknown address.
    std::string name(const void* object) { return names.count(object) ? names[object] : "?"; }

    int32_t getKeyCount(const schema::fragment::DeviceDp&) override { return keyCount; }
    int32_t getKeyCount(const schema::fragment::DeviceFb&) override { return keyCount; }
    int32_t getKeyCount(const schema::Device&) override { return keyCount; }
    int32_t getKeyCount(const schema::Channel&) override { return keyCount; }
    int32_t getKeyCount(const schema::Network&) override { return keyCount; }

    bool hasKey(int32_t, const schema::fragment::DeviceDp& document) override
    {
        // A negative handle counts as no key; this is what makes an update after clearHandle
        // remove the point without inserting it again.
        return document.getCfg().getHandle() >= 0;
    }
    bool hasKey(int32_t, const schema::fragment::DeviceFb&) override { return false; }
    bool hasKey(int32_t, const schema::Device&) override { return false; }
    bool hasKey(int32_t, const schema::Channel&) override { return false; }
    bool hasKey(int32_t, const schema::Network&) override { return false; }

    int32_t getOwnerKind(const schema::fragment::DeviceDp&) override { return ownerKind; }
    int32_t getOwnerKind(const schema::fragment::DeviceFb&) override { return ownerKind; }
    int32_t getOwnerKind(const schema::Device&) override { return ownerKind; }
    int32_t getOwnerKind(const schema::Channel&) override { return ownerKind; }
    int32_t getOwnerKind(const schema::Network&) override { return ownerKind; }

    int64_t getKeyValue(int32_t, const schema::fragment::DeviceDp& document) override
    {
        return document.getCfg().getHandle();
    }
    int64_t getKeyValue(int32_t, const schema::fragment::DeviceFb&) override { return -1; }
    int64_t getKeyValue(int32_t, const schema::Device&) override { return -1; }
    int64_t getKeyValue(int32_t, const schema::Channel&) override { return -1; }
    int64_t getKeyValue(int32_t, const schema::Network&) override { return -1; }

    driver::Dp* findByDocumentKey(base::Unique& owner, int32_t, const schema::fragment::DeviceDp& document) override
    {
        // Searches by the handle in the document, so the result is whichever point holds that
        // handle now. It may be another point than the one the document belongs to, which is how
        // the driver notices that a key has to move.
        auto it = index.find({&owner, document.getCfg().getHandle()});
        return it == index.end() ? nullptr : it->second;
    }
    driver::Fb* findByDocumentKey(base::Unique&, int32_t, const schema::fragment::DeviceFb&) override { return nullptr; }
    driver::Device* findByDocumentKey(base::Unique&, int32_t, const schema::Device&) override { return nullptr; }
    driver::Channel* findByDocumentKey(base::Unique&, int32_t, const schema::Channel&) override { return nullptr; }
    driver::Network* findByDocumentKey(base::Unique&, int32_t, const schema::Network&) override { return nullptr; }

    void transferKey(base::Unique& owner, int32_t keyIndex, driver::Dp& object, driver::Dp& previous) override
    {
        calls.push_back("transfer " + std::to_string(keyIndex) + " " + name(&previous) + "->" + name(&object));
        // Overwrites the entry of the previous holder, so nothing has to be erased: with {device,
        // 3} pointing to a, a transfer to b leaves one entry that points to b.
        index[{&owner, object.getCfg()->getCfg().getHandle()}] = &object;
    }
    void transferKey(base::Unique&, int32_t, driver::Fb&, driver::Fb&) override {}
    void transferKey(base::Unique&, int32_t, driver::Device&, driver::Device&) override {}
    void transferKey(base::Unique&, int32_t, driver::Channel&, driver::Channel&) override {}
    void transferKey(base::Unique&, int32_t, driver::Network&, driver::Network&) override {}

    void insertObject(base::Unique& owner, driver::Dp& object) override
    {
        calls.push_back("insert " + name(&object) + " in " + name(&owner));
        // Assigns instead of using insert, so the call that follows a transfer writes the same
        // entry again without harm.
        index[{&owner, object.getCfg()->getCfg().getHandle()}] = &object;
    }
    // The other kinds are only recorded; the index holds data points alone.
    void insertObject(base::Unique& owner, driver::Fb& object) override { record("insert", owner, object); }
    void insertObject(base::Unique& owner, driver::Device& object) override { record("insert", owner, object); }
    void insertObject(base::Unique& owner, driver::Channel& object) override { record("insert", owner, object); }
    void insertObject(base::Unique& owner, driver::Network& object) override { record("insert", owner, object); }

    bool hasObject(base::Unique&, const driver::Dp&) override { return false; }
    bool hasObject(base::Unique&, const driver::Fb&) override { return false; }
    bool hasObject(base::Unique&, const driver::Device&) override { return false; }
    bool hasObject(base::Unique&, const driver::Channel&) override { return false; }
    bool hasObject(base::Unique&, const driver::Network&) override { return false; }

    void removeObject(base::Unique& owner, driver::Dp& object) override
    {
        calls.push_back("remove " + name(&object) + " in " + name(&owner));
        // Compares the object and not its handle, because the handle may have been cleared or
        // changed since the point was indexed. Taking the iterator that erase returns keeps the
        // loop valid after a removal.
        for (auto it = index.begin(); it != index.end();) it = it->second == &object ? index.erase(it) : std::next(it);
    }
    void removeObject(base::Unique& owner, driver::Fb& object) override { record("remove", owner, object); }
    void removeObject(base::Unique& owner, driver::Device& object) override { record("remove", owner, object); }
    void removeObject(base::Unique& owner, driver::Channel& object) override { record("remove", owner, object); }
    void removeObject(base::Unique& owner, driver::Network& object) override { record("remove", owner, object); }

private:
    void record(const char* what, const base::Unique& owner, const void* object)
    {
        calls.push_back(std::string(what) + " " + name(object) + " in " + name(&owner));
    }
    template <class T>
    void record(const char* what, const base::Unique& owner, const T& object)
    {
        // The cast selects the overload above. A plain typed pointer would match this template
        // better and make it call itself with ever deeper pointer types.
        record(what, owner, static_cast<const void*>(&object));
    }
};

// Hands the driver a key database that a test can take away or swap at any time, and counts how
// often the driver asks for it.
class KeyDriver : public TestDriver {
public:
    driver::AbstractKeyDB* getKeyDB() override
    {
        ++asked;
        return keyDb;
    }
    driver::AbstractKeyDB* keyDb = nullptr;
    // Counts requests answered with null as well, which shows that the driver asks again until it
    // gets a key database.
    int asked = 0;
};

// A data point that says when it lost its key.
class KeyedDp : public driver::Dp {
public:
    void onKeysInvalidated() override { ++invalidated; }
    int invalidated = 0;
};

// Builds device 5 with one function block whose two data points share handle 3, so indexing one
// after the other makes them compete for the same key. The block and the points are members of the
// fixture, wired by hand to the device's configuration.
class KeyDBTest : public DriverFixture {
protected:
    void SetUp() override
    {
        // The base fixture's driver pointer owns the object; keyDriver is a second, typed pointer
        // to it, needed to reach keyDb and asked.
        driver.reset(keyDriver = new KeyDriver());
        driver->setMessageRouter(&router);
        keyDriver->keyDb = &db;
        device = addDevice(5, true, std::string(),
                           R"("fb":{"f":{"meta":{"type":"t"},"dp":{"a":{"cfg":{"handle":3}},"b":{"cfg":{"handle":3}}}}})");
        // The result of find is not checked here or for the two points below, so the names must
        // match the JSON given to addDevice.
        fbCfg = device->getCfgChangeable()->getFb().find("f")->second;
        fb.setCfg(fbCfg);
        fb.setDevice(device);
        for (auto* dp : {&a, &b}) dp->setFb(&fb);
        a.setCfg(fbCfg->getDp().find("a")->second);
        b.setCfg(fbCfg->getDp().find("b")->second);
        db.names = {{&a, "a"}, {&b, "b"}, {&fb, "fb"}, {device, "device"}, {driver.get(), "driver"}};
    }
    void TearDown() override
    {
        // The function block and data points are the test's, not the device's.
        device->getFbs().clear();
        DriverFixture::TearDown();
    }
    driver::DriverImpl& impl() { return *driver->getImpl(); }
    // Returns the result of getKeys, which is the key count when positive and an error when
    // negative, and leaves the owner in lastOwner. The key database and the owner kind are
    // dropped.
    int32_t keys(driver::Dp& dp)
    {
        AbstractKeyDB* keyDb = nullptr;
        base::Unique* owner = nullptr;
        int32_t kind = 0;
        const int32_t rc = impl().getKeys(dp, keyDb, owner, kind);
        lastOwner = owner;
        return rc;
    }

    RecordingKeyDB db;
    KeyDriver* keyDriver = nullptr;
    driver::Device* device = nullptr;
    schema::fragment::DeviceFb* fbCfg = nullptr;
    driver::Fb fb;
    KeyedDp a;
    KeyedDp b;
    base::Unique* lastOwner = nullptr;
};

TEST_F(KeyDBTest, TheIndexFollowsUpdatesAndDeletions)
{
    // No one holds handle 3 yet, so there is no transfer; the removal still comes first, although
    // the index has no entry for a.
    impl().handleKeysUpdate(a);
    EXPECT_EQ((std::vector<std::string>{"remove a in device", "insert a in device"}), db.calls);
    db.calls.clear();

    // Same handle, another data point: the key moves and the earlier holder is told.
    impl().handleKeysUpdate(b);
    // The removal of b finds nothing and {device, 3} still points to a. The transfer then points
    // it to b, and the insert writes that same entry once more.
    EXPECT_EQ((std::vector<std::string>{"remove b in device", "transfer 0 a->b", "insert b in device"}), db.calls);
    EXPECT_EQ(1, a.invalidated);
    EXPECT_EQ(0, b.invalidated);
    db.calls.clear();

    // The handle it already holds: nothing changes.
    impl().handleKeysUpdate(b);
    // The lookup returns b itself, so the update ends before its removal step.
    EXPECT_TRUE(db.calls.empty());

    // A cleared handle leaves the index at the next update.
    b.getCfg()->getCfgChangeable().clearHandle();
    impl().handleKeysUpdate(b);
    EXPECT_EQ((std::vector<std::string>{"remove b in device"}), db.calls);
    db.calls.clear();

    // The index has held no entry for a since the transfer, yet a deletion is passed on without
    // looking that up.
    impl().handleKeysDelete(a);
    EXPECT_EQ((std::vector<std::string>{"remove a in device"}), db.calls);
}

TEST_F(KeyDBTest, TheOwnerKindNamesTheOwner)
{
    auto* channel = addChannel(20);
    db.names[channel] = "channel";
    struct Case {
        int32_t ownerKind;
        int32_t rc;
        const base::Unique* owner;
    };
    // A result of 1 is the key count. OwnerNone gives -30; a kind that does not fit the object, or
    // whose owner is absent, gives -40. The channel row fails only because the device has no
    // channel yet.
    const Case cases[] = {
        {AbstractKeyDB::OwnerDriver, 1, driver.get()}, {AbstractKeyDB::OwnerDevice, 1, device},
        {AbstractKeyDB::OwnerFb, 1, &fb},              {AbstractKeyDB::OwnerChannel, -40, nullptr},
        {AbstractKeyDB::OwnerNone, -30, nullptr},      {2, -40, nullptr},
    };
    for (const Case& c : cases) {
        db.ownerKind = c.ownerKind;
        EXPECT_EQ(c.rc, keys(a)) << c.ownerKind;
        // The owner is compared only on success, as a failed call promises none.
        if (c.rc > 0) {
            EXPECT_EQ(c.owner, lastOwner) << c.ownerKind;
        }
    }
    device->setChannel(channel);
    db.ownerKind = AbstractKeyDB::OwnerChannel;
    EXPECT_EQ(1, keys(a));
    EXPECT_EQ(channel, lastOwner);

    // Devices are indexed within the driver or their channel, networks and channels
    // within the driver only.
    AbstractKeyDB* keyDb = nullptr;
    base::Unique* owner = nullptr;
    int32_t kind = 0;
    // ownerKind is still OwnerChannel from the check above, so the device is looked up within its
    // channel.
    EXPECT_EQ(1, impl().getKeys(*device, keyDb, owner, kind));
    EXPECT_EQ(channel, owner);
    // A device cannot be indexed within itself, nor a channel within a device.
    db.ownerKind = AbstractKeyDB::OwnerDevice;
    EXPECT_EQ(-40, impl().getKeys(*device, keyDb, owner, kind));
    EXPECT_EQ(-40, impl().getKeys(*channel, keyDb, owner, kind));
    db.ownerKind = AbstractKeyDB::OwnerDriver;
    EXPECT_EQ(1, impl().getKeys(*channel, keyDb, owner, kind));
    EXPECT_EQ(driver.get(), owner);
    // A function block is likewise refused as its own owner.
    db.ownerKind = AbstractKeyDB::OwnerFb;
    EXPECT_EQ(-40, impl().getKeys(fb, keyDb, owner, kind));
}

TEST_F(KeyDBTest, NothingReachesTheIndexWithoutKeysOrDocument)
{
    struct Case {
        int32_t keyCount;
        bool document;
        int32_t rc;
    };
    // A count of zero or below is returned as it is, while a usable count without a document gives
    // -20.
    const Case cases[] = {{0, true, 0}, {-3, true, -3}, {1, false, -20}};
    for (const Case& c : cases) {
        db.keyCount = c.keyCount;
        // Kept so that the same document can be put back at the end of the round; the next row and
        // the teardown expect it in place.
        schema::fragment::DeviceDp* cfg = a.getCfg();
        if (!c.document) a.setCfg(nullptr);
        EXPECT_EQ(c.rc, keys(a));
        LogCapture log(base::Logger::DEBUG);
        impl().handleKeysUpdate(a);
        impl().handleKeysDelete(a);
        const std::string text = log.text();
        // The line break in the pattern makes the number match to its end, so an rc of 0 is not
        // found at the start of a longer number.
        EXPECT_NE(std::string::npos, text.find(" rc=" + std::to_string(c.rc) + "\n")) << text;
        a.setCfg(cfg);
    }
    EXPECT_TRUE(db.calls.empty());
}

TEST_F(KeyDBTest, MoreThanOneKeyIsRefused)
{
    db.keyCount = 2;
    LogCapture log(base::Logger::WARN);
    impl().handleKeysUpdate(a);
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("objects with 2 keys are not indexed, only one key is supported")) << text;
    // The refusal comes before the removal step, so the index is left exactly as it was.
    EXPECT_TRUE(db.calls.empty());
    // A deletion needs no key value, because removeObject goes by the object, so the count of 2
    // does not matter.
    impl().handleKeysDelete(a);
    EXPECT_EQ((std::vector<std::string>{"remove a in device"}), db.calls) << "deleting one is fine";
}

TEST_F(KeyDBTest, AKeyDatabaseIsKeptOnlyOnceThePlugInHasOne)
{
    // This takes effect because the setup has not made the driver ask yet; the count of exactly 2
    // below depends on that too.
    keyDriver->keyDb = nullptr;
    LogCapture log(base::Logger::DEBUG);
    impl().handleKeysUpdate(a);
    impl().handleKeysDelete(a);
    EXPECT_NE(std::string::npos, log.text().find("[DriverImpl::handleKeysDelete] [")) << "only the DEBUG lines";
    EXPECT_EQ(2, keyDriver->asked);

    keyDriver->keyDb = &db;
    impl().handleKeysUpdate(a);
    EXPECT_EQ(3, keyDriver->asked);
    // The two calls are the removal and the insert of a first update; the deletion further down
    // brings the count to 3.
    EXPECT_EQ(2u, db.calls.size()) << "the late key database is used";

    // Once kept, a later answer of the plug-in is not asked for.
    RecordingKeyDB other;
    keyDriver->keyDb = &other;
    impl().handleKeysDelete(a);
    EXPECT_EQ(3, keyDriver->asked);
    EXPECT_EQ(3u, db.calls.size());
    EXPECT_TRUE(other.calls.empty());
}

TEST_F(KeyDBTest, TheDumpNamesEveryKind)
{
    EXPECT_EQ("KeyDB:\n  Network: \n  Channel: \n  Device:  \n  Fb:      \n  Dp:      \n", db.toString(0));
    // Each level of indentation is two spaces: level 2 puts four before the heading and six before
    // the entries.
    EXPECT_EQ(0u, db.toString(2).find("    KeyDB:\n      Network: \n"));
}

} // namespace
