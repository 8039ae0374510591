// Keeps the plug-in's key database in step with the driver's objects.

#include "kest/driver/DriverImpl.h"

#include "kest/base/Logger.h"
#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Fb.h"
#include "kest/driver/Network.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"

namespace kest {
namespace driver {

using base::Logger;

namespace {

// keysOf returns a key count or one of these codes. They all lie below 1, so a caller tests a
// single bound, and deleteKeys logs the number, which tells at which step the search ended: -40
// means that the owner was missing.
constexpr int32_t kNoKeyDb = -10;
constexpr int32_t kNoDocument = -20;
constexpr int32_t kNoOwnerKind = -30;
constexpr int32_t kNoOwner = -40;

// What differs between the indexed kinds: the position in the key database's kind
// order, the document, and the owners an object can be indexed within.
template <class T>
struct KeyKind;

// The owners of an object that sits on a device: the driver, the device's channel, the device.
base::Unique* deviceOwner(Driver& driver, Device* device, int32_t kind)
{
    // Without a device only the driver can be the owner. The two other kinds then give null, which
    // keysOf reports as kNoOwner.
    switch (kind) {
    case AbstractKeyDB::OwnerDriver: return &driver;
    case AbstractKeyDB::OwnerChannel: return device ? device->getChannel() : nullptr;
    case AbstractKeyDB::OwnerDevice: return device;
    default: return nullptr;
    }
}

template <>
struct KeyKind<Dp> {
    // The slot in DriverImpl::_keyDbs. The five kinds use 0 to 4, one each; two kinds with the
    // same number would share a slot.
    static constexpr size_t index = 0;
    static const schema::fragment::DeviceDp* document(const Dp& dp) { return dp.getCfg(); }
    static base::Unique* owner(Driver& driver, Dp& dp, int32_t kind)
    {
        // Dp is the one kind that can be indexed within an Fb; other owner kinds are resolved
        // through its device.
        return kind == AbstractKeyDB::OwnerFb ? dp.getFb() : deviceOwner(driver, dp.getDevice(), kind);
    }
};

template <>
struct KeyKind<Fb> {
    static constexpr size_t index = 1;
    static const schema::fragment::DeviceFb* document(const Fb& fb) { return fb.getCfg(); }
    // An owner kind of OwnerFb ends in the default branch of deviceOwner and gives null.
    static base::Unique* owner(Driver& driver, Fb& fb, int32_t kind) { return deviceOwner(driver, fb.getDevice(), kind); }
};

template <>
struct KeyKind<Device> {
    static constexpr size_t index = 2;
    static const schema::Device* document(const Device& device) { return device.getCfg(); }
    static base::Unique* owner(Driver& driver, Device& device, int32_t kind)
    {
        // A device is not an owner of itself, so OwnerDevice gives null here, unlike in
        // deviceOwner.
        switch (kind) {
        case AbstractKeyDB::OwnerDriver: return &driver;
        case AbstractKeyDB::OwnerChannel: return device.getChannel();
        default: return nullptr;
        }
    }
};

// Networks and channels are always indexed within the driver.
template <class T, size_t I>
struct DriverOwnedKind {
    static constexpr size_t index = I;
    // The return type is deduced because the schema class differs between channels and networks.
    static auto document(const T& object) { return object.getCfg(); }
    static base::Unique* owner(Driver& driver, T&, int32_t kind)
    {
        return kind == AbstractKeyDB::OwnerDriver ? &driver : nullptr;
    }
};

template <>
struct KeyKind<Channel> : DriverOwnedKind<Channel, 3> {};
template <>
struct KeyKind<Network> : DriverOwnedKind<Network, 4> {};

} // namespace

AbstractKeyDB* DriverImpl::keyDbOf(size_t kind)
{
    // A reference to the slot, so the assignment below stores into the table and later calls skip
    // the request to the driver.
    AbstractKeyDB*& slot = _keyDbs[kind];
    // Kept only once there is one: a plug-in may make its key database after the first objects.
    if (!slot) slot = _driver.getKeyDB();
    return slot;
}

// Finds everything needed to index the object and returns its key count. Only a positive result
// means that keyDb, owner and ownerKind are all filled in and owner is not null; after any other
// result the caller must not use owner.
template <class T>
int32_t DriverImpl::keysOf(T& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind)
{
    typedef KeyKind<T> K;
    keyDb = keyDbOf(K::index);
    if (!keyDb) return kNoKeyDb;
    const auto* document = K::document(object);
    if (!document) return kNoDocument;
    const int32_t count = keyDb->getKeyCount(*document);
    // The database's own count is passed on as it is, so an object without keys returns before an
    // owner is sought.
    if (count < 1) return count;
    ownerKind = keyDb->getOwnerKind(*document);
    if (ownerKind == AbstractKeyDB::OwnerNone) return kNoOwnerKind;
    owner = K::owner(_driver, object, ownerKind);
    if (!owner) return kNoOwner;
    return count;
}

template <class T>
void DriverImpl::updateKeys(T& object)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DriverImpl::handleKeysUpdate]\n");
    AbstractKeyDB* keyDb = nullptr;
    base::Unique* owner = nullptr;
    int32_t ownerKind = 0;
    const int32_t count = keysOf(object, keyDb, owner, ownerKind);
    if (count < 1) return;
    if (count > 1) {
        Logger::warning("[DriverImpl::handleKeysUpdate] objects with %d keys are not indexed, only one key is supported\n",
                        count);
        return;
    }
    // Not null here: keysOf returns kNoDocument for an object without a document, and that is
    // below 1.
    const auto& document = *KeyKind<T>::document(object);
    // The document can have a key by its kind but no value for it. The object is then taken out of
    // the index, so an earlier key does not go on leading to it.
    if (!keyDb->hasKey(0, document)) {
        keyDb->removeObject(*owner, object);
        return;
    }
    // Suppose A holds the key and B is updated to the same one. The holder is A, B's old
    // registration is removed, the key passes from A to B, B is inserted, and A is told last, when
    // the index already shows the new state. If B holds the key itself, nothing changes.
    T* holder = keyDb->findByDocumentKey(*owner, 0, document);
    if (holder == &object) return;
    // The object's old registration goes; it takes the key from whoever held it.
    keyDb->removeObject(*owner, object);
    if (holder) keyDb->transferKey(*owner, 0, object, *holder);
    keyDb->insertObject(*owner, object);
    if (holder) holder->onKeysInvalidated();
}

template <class T>
void DriverImpl::deleteKeys(T& object)
{
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[DriverImpl::handleKeysDelete]\n");
    AbstractKeyDB* keyDb = nullptr;
    base::Unique* owner = nullptr;
    int32_t ownerKind = 0;
    const int32_t count = keysOf(object, keyDb, owner, ownerKind);
    // Any positive count leads to removal, so this does not share the limit of one key that
    // updateKeys sets.
    if (count > 0) {
        keyDb->removeObject(*owner, object);
        return;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::handleKeysDelete] [%p][%p] rc=%ld\n", static_cast<const void*>(&object),
                      static_cast<const void*>(KeyKind<T>::document(object)), static_cast<long>(count));
}

// The templates are defined in this source file only, so other sources cannot instantiate them.
// The macro gives each kind plain overloads that can be linked against.
#define KEST_KEY_KIND(T)                                                                                            \
    int32_t DriverImpl::getKeys(T& object, AbstractKeyDB*& keyDb, base::Unique*& owner, int32_t& ownerKind)         \
    {                                                                                                               \
        return keysOf(object, keyDb, owner, ownerKind);                                                             \
    }                                                                                                               \
    void DriverImpl::handleKeysUpdate(T& object) { updateKeys(object); }                                            \
    void DriverImpl::handleKeysDelete(T& object) { deleteKeys(object); }
// A type listed here needs a KeyKind specialisation; the primary template is only declared, so
// without one this does not compile.
KEST_KEY_KIND(Dp)
KEST_KEY_KIND(Fb)
KEST_KEY_KIND(Device)
KEST_KEY_KIND(Channel)
KEST_KEY_KIND(Network)
#undef KEST_KEY_KIND

} // namespace driver
} // namespace kest
