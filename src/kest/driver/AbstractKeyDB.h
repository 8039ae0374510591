#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>

namespace kest {
namespace base {
class Unique;
}
namespace schema {
class Channel;
class Device;
class Network;
namespace fragment {
class DeviceDp;
class DeviceFb;
}
}
namespace driver {

class Channel;
class Device;
class Dp;
class Fb;
class Network;

// The base of a plug-in's collection of the objects of one kind by key value.
class KEST_API AbstractObjectCollection {
public:
    virtual ~AbstractObjectCollection();
};

// A plug-in's index of its objects by bus-side keys (a data point by its handle within
// its device, a device by its handle within the driver, ...). The driver keeps it in
// step whenever an object is created, changed or deleted. Every group has one
// operation per kind: data point, function block, device, channel, network.
//
// An object is indexed within an owner, which getOwnerKind names: OwnerDriver (the
// driver's document), OwnerChannel (the channel of the object's device), OwnerDevice
// (the object's device) or OwnerFb (the data point's function block).
class KEST_API AbstractKeyDB {
public:
    enum OwnerKind : int32_t {
        OwnerNone = 0,
        OwnerDriver = 1,
        OwnerChannel = 3,
        OwnerDevice = 4,
        OwnerFb = 5,
    };

    virtual ~AbstractKeyDB();

    // 1: how many keys an object of the kind has.
    virtual int32_t getKeyCount(const schema::fragment::DeviceDp& document) = 0;
    virtual int32_t getKeyCount(const schema::fragment::DeviceFb& document) = 0;
    virtual int32_t getKeyCount(const schema::Device& document) = 0;
    virtual int32_t getKeyCount(const schema::Channel& document) = 0;
    virtual int32_t getKeyCount(const schema::Network& document) = 0;

    // 2: whether the document carries a value for the key.
    virtual bool hasKey(int32_t keyIndex, const schema::fragment::DeviceDp& document) = 0;
    virtual bool hasKey(int32_t keyIndex, const schema::fragment::DeviceFb& document) = 0;
    virtual bool hasKey(int32_t keyIndex, const schema::Device& document) = 0;
    virtual bool hasKey(int32_t keyIndex, const schema::Channel& document) = 0;
    virtual bool hasKey(int32_t keyIndex, const schema::Network& document) = 0;

    // 3: the kind of owner the object is indexed within (an OwnerKind).
    virtual int32_t getOwnerKind(const schema::fragment::DeviceDp& document) = 0;
    virtual int32_t getOwnerKind(const schema::fragment::DeviceFb& document) = 0;
    virtual int32_t getOwnerKind(const schema::Device& document) = 0;
    virtual int32_t getOwnerKind(const schema::Channel& document) = 0;
    virtual int32_t getOwnerKind(const schema::Network& document) = 0;

    // 4: the document's value of the key (the plug-in's own; the driver does not call it).
    virtual int64_t getKeyValue(int32_t keyIndex, const schema::fragment::DeviceDp& document) = 0;
    virtual int64_t getKeyValue(int32_t keyIndex, const schema::fragment::DeviceFb& document) = 0;
    virtual int64_t getKeyValue(int32_t keyIndex, const schema::Device& document) = 0;
    virtual int64_t getKeyValue(int32_t keyIndex, const schema::Channel& document) = 0;
    virtual int64_t getKeyValue(int32_t keyIndex, const schema::Network& document) = 0;

    // 5: the object registered under the document's value of the key, or null.
    virtual Dp* findByDocumentKey(base::Unique& owner, int32_t keyIndex, const schema::fragment::DeviceDp& document) = 0;
    virtual Fb* findByDocumentKey(base::Unique& owner, int32_t keyIndex, const schema::fragment::DeviceFb& document) = 0;
    virtual Device* findByDocumentKey(base::Unique& owner, int32_t keyIndex, const schema::Device& document) = 0;
    virtual Channel* findByDocumentKey(base::Unique& owner, int32_t keyIndex, const schema::Channel& document) = 0;
    virtual Network* findByDocumentKey(base::Unique& owner, int32_t keyIndex, const schema::Network& document) = 0;

    // 6: the key passes from the previous holder to the object.
    virtual void transferKey(base::Unique& owner, int32_t keyIndex, Dp& object, Dp& previous) = 0;
    virtual void transferKey(base::Unique& owner, int32_t keyIndex, Fb& object, Fb& previous) = 0;
    virtual void transferKey(base::Unique& owner, int32_t keyIndex, Device& object, Device& previous) = 0;
    virtual void transferKey(base::Unique& owner, int32_t keyIndex, Channel& object, Channel& previous) = 0;
    virtual void transferKey(base::Unique& owner, int32_t keyIndex, Network& object, Network& previous) = 0;

    // 7: the object is registered under all its keys.
    virtual void insertObject(base::Unique& owner, Dp& object) = 0;
    virtual void insertObject(base::Unique& owner, Fb& object) = 0;
    virtual void insertObject(base::Unique& owner, Device& object) = 0;
    virtual void insertObject(base::Unique& owner, Channel& object) = 0;
    virtual void insertObject(base::Unique& owner, Network& object) = 0;

    // 8: whether the object is registered (the plug-in's own; the driver does not call it).
    virtual bool hasObject(base::Unique& owner, const Dp& object) = 0;
    virtual bool hasObject(base::Unique& owner, const Fb& object) = 0;
    virtual bool hasObject(base::Unique& owner, const Device& object) = 0;
    virtual bool hasObject(base::Unique& owner, const Channel& object) = 0;
    virtual bool hasObject(base::Unique& owner, const Network& object) = 0;

    // 9: the object is no longer registered.
    virtual void removeObject(base::Unique& owner, Dp& object) = 0;
    virtual void removeObject(base::Unique& owner, Fb& object) = 0;
    virtual void removeObject(base::Unique& owner, Device& object) = 0;
    virtual void removeObject(base::Unique& owner, Channel& object) = 0;
    virtual void removeObject(base::Unique& owner, Network& object) = 0;

    // "KeyDB:" and one line per kind, indented by two spaces per level.
    virtual std::string toString(int32_t level) const;
};

} // namespace driver
} // namespace kest
