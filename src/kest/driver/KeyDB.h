#pragma once

// The framework's key database that a plug-in instantiates over its key definitions: an
// index, per parent object, of its networks, channels, devices, function blocks and data
// points by their key values. Header only: each plug-in makes its own instance.

#include "kest/driver/AbstractKeyDB.h"
#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Dp.h"
#include "kest/driver/Fb.h"
#include "kest/driver/Network.h"
#include "kest/schema/Channel.h"
#include "kest/schema/Device.h"
#include "kest/schema/Network.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>

namespace kest {
namespace driver {

// An empty key place of a key definition.
struct null_type {};

// The kinds the key database indexes, in the order of its records, and the schema object
// each one's keys are read from.
template <class T>
struct KeyKind;
template <>
struct KeyKind<Network> {
    typedef schema::Network Schema;
    static constexpr size_t position = 0;
    static const Schema* schemaOf(const Network& object) { return object.getCfg(); }
};
template <>
struct KeyKind<Channel> {
    typedef schema::Channel Schema;
    static constexpr size_t position = 1;
    static const Schema* schemaOf(const Channel& object) { return object.getCfg(); }
};
template <>
struct KeyKind<Device> {
    typedef schema::Device Schema;
    static constexpr size_t position = 2;
    static const Schema* schemaOf(const Device& object) { return object.getCfg(); }
};
template <>
struct KeyKind<Fb> {
    typedef schema::fragment::DeviceFb Schema;
    static constexpr size_t position = 3;
    static const Schema* schemaOf(const Fb& object) { return object.getCfg(); }
};
template <>
struct KeyKind<Dp> {
    typedef schema::fragment::DeviceDp Schema;
    static constexpr size_t position = 4;
    static const Schema* schemaOf(const Dp& object) { return object.getCfg(); }
};

// The "handle" of each kind: where it is read and written, the value of an object that
// has none to read (no meta), which values count as a key, and what an object is left
// with when another one takes its handle over. A channel's handles start at 1.
template <class T>
struct HandleOf;

// Networks and devices: the meta "handle", -1 for none.
template <class T, class Meta>
struct MetaHandle {
    typedef typename KeyKind<T>::Schema Schema;
    static constexpr int32_t none = -1;
    static bool present(int32_t value) { return value != -1; }
    static bool hasMeta(const Schema* schema) { return schema && schema->getMeta(); }
    static int32_t read(const Schema* schema) { return hasMeta(schema) ? schema->getMeta()->getHandle() : none; }
    // Through the changeable meta, so the change reaches the host; nothing without meta.
    static void write(T& object, int32_t value)
    {
        if (!hasMeta(object.getCfg())) return;
        if (auto* meta = dynamic_cast<Meta*>(object.getMetaChangeable())) meta->setHandle(value);
    }
};

template <>
struct HandleOf<Device> : MetaHandle<Device, schema::Device::Meta> {};
template <>
struct HandleOf<Channel> : MetaHandle<Channel, schema::Channel::Meta> {
    static constexpr int32_t none = 0;
    static bool present(int32_t value) { return value > 0; }
    static int32_t read(const Schema* schema) { return hasMeta(schema) ? schema->getMeta()->getHandle() : none; }
};
template <>
struct HandleOf<Network> {
    typedef schema::Network Schema;
    static constexpr int32_t none = -1;
    static bool present(int32_t value) { return value != -1; }
    static bool hasMeta(const Schema* schema) { return schema && schema->getMeta(); }
    static int32_t read(const Schema* schema) { return hasMeta(schema) ? schema->getMeta()->_handle : none; }
    static void write(Network& object, int32_t value)
    {
        if (!hasMeta(object.getCfg())) return;
        if (auto* meta = dynamic_cast<schema::Network::Meta*>(object.getMetaChangeable())) meta->_handle = value;
    }
};
// A function block's handle sits in its meta fragment, which it always has.
template <>
struct HandleOf<Fb> {
    typedef schema::fragment::DeviceFb Schema;
    static constexpr int32_t none = -1;
    static bool present(int32_t value) { return value != -1; }
    static int32_t read(const Schema* schema) { return schema ? schema->getMeta().getHandle() : none; }
    static void write(Fb& object, int32_t value)
    {
        if (Schema* cfg = object.getCfgChangeable()) cfg->getMeta().setHandle(value);
    }
};
// A data point's handle sits in its driver configuration.
template <>
struct HandleOf<Dp> {
    typedef schema::fragment::DeviceDp Schema;
    static constexpr int32_t none = -1;
    static bool present(int32_t value) { return value != -1; }
    static int32_t read(const Schema* schema) { return schema ? schema->getCfg().getHandle() : none; }
    static void write(Dp& object, int32_t value)
    {
        if (Schema* cfg = object.getCfgChangeable()) cfg->getCfgChangeable().setHandle(value);
    }
};

// Key number N of kind T, a value of type V: the object's "handle".
template <class T, class V, int N>
struct DriverKey {
    typedef T object_type;
    typedef V value_type;
    static constexpr int number = N;
    typedef HandleOf<T> Handle;
    typedef typename KeyKind<T>::Schema Schema;

    static V read(const Schema* schema) { return static_cast<V>(Handle::read(schema)); }
    static bool present(V value) { return Handle::present(static_cast<int32_t>(value)); }
    // What the previous holder of a key that was taken over is left with.
    static V released() { return static_cast<V>(Handle::none); }
    static void write(T& object, V value) { Handle::write(object, static_cast<int32_t>(value)); }
};

// The keys of one kind: the kind of parent that scopes them (an AbstractKeyDB::OwnerKind)
// and up to five keys, unused places null_type.
template <class T, int Domain, class K0, class K1 = null_type, class K2 = null_type, class K3 = null_type,
          class K4 = null_type>
struct KeyDef {
    typedef T object_type;
    typedef typename KeyKind<T>::Schema Schema;
    static constexpr int32_t domain = Domain;
    typedef std::tuple<K0, K1, K2, K3, K4> Keys;
    static constexpr int32_t count = !std::is_same<K0, null_type>::value + !std::is_same<K1, null_type>::value +
                                     !std::is_same<K2, null_type>::value + !std::is_same<K3, null_type>::value +
                                     !std::is_same<K4, null_type>::value;
};

// The objects of one kind under one parent by one key: a map from key value to the object
// and, for finding the key an object is filed under, a second index from the object's id to
// its entry in the first. Both always describe the same entries; neither touches a filed
// object, which the collection does not own.
template <class T, class V>
class ObjectCollection : public AbstractObjectCollection {
public:
    T* get(const V& key) const
    {
        auto it = _byKey.find(key);
        return it == _byKey.end() ? nullptr : it->second.object;
    }
    bool has(const T& object) const { return _byRid.count(object.getRID()) > 0; }
    // The key the object is filed under; false when it is not.
    bool keyOf(const T& object, V& key) const
    {
        auto it = _byRid.find(object.getRID());
        if (it == _byRid.end()) return false;
        key = it->second->first;
        return true;
    }
    size_t size() const { return _byKey.size(); }

    // The object's earlier entry and whatever was filed under the key go, so an object is
    // never found under a key it no longer has.
    void file(T& object, const V& key)
    {
        const int64_t rid = object.getRID();
        auto held = _byRid.find(rid);
        const bool filed = held != _byRid.end();
        if (filed) {
            if (held->second->first == key) return;
            _byKey.erase(held->second);
        }
        auto at = _byKey.lower_bound(key);
        if (at != _byKey.end() && at->first == key) {
            _byRid.erase(at->second.rid);
            at->second = Filed{&object, rid};
        } else {
            at = _byKey.emplace_hint(at, key, Filed{&object, rid});
        }
        // The previous holder's entry may have been next to where this one goes: no hint.
        if (filed)
            held->second = at;
        else
            _byRid.emplace(rid, at);
    }
    void erase(const V& key)
    {
        auto it = _byKey.find(key);
        if (it == _byKey.end()) return;
        _byRid.erase(it->second.rid);
        _byKey.erase(it);
    }
    void remove(const T& object)
    {
        auto it = _byRid.find(object.getRID());
        if (it == _byRid.end()) return;
        _byKey.erase(it->second);
        _byRid.erase(it);
    }

private:
    struct Filed {
        T* object;
        int64_t rid;
    };
    typedef std::map<V, Filed> ByKey;
    ByKey _byKey;
    std::map<int64_t, typename ByKey::iterator> _byRid;
};

// The key database over the five kinds' key definitions. Records and collections appear on
// first use and stay; it owns none of the objects. No locks: it is used on the driver's
// thread only.
template <class NetworkDef, class ChannelDef, class DeviceDef, class FbDef, class DpDef>
class KeyDB : public AbstractKeyDB {
public:
    static constexpr int32_t maxKeys = 5;

    template <class T>
    using DefOf = std::conditional_t<
        std::is_same<T, Network>::value, NetworkDef,
        std::conditional_t<std::is_same<T, Channel>::value, ChannelDef,
                           std::conditional_t<std::is_same<T, Device>::value, DeviceDef,
                                              std::conditional_t<std::is_same<T, Fb>::value, FbDef, DpDef>>>>;

    static_assert(std::is_same<typename NetworkDef::object_type, Network>::value, "network keys first");
    static_assert(std::is_same<typename ChannelDef::object_type, Channel>::value, "channel keys second");
    static_assert(std::is_same<typename DeviceDef::object_type, Device>::value, "device keys third");
    static_assert(std::is_same<typename FbDef::object_type, Fb>::value, "function-block keys fourth");
    static_assert(std::is_same<typename DpDef::object_type, Dp>::value, "data-point keys last");

#define KEST_KEYDB_KIND(T, S)                                                                                     \
    int32_t getKeyCount(const S&) override { return DefOf<T>::count; }                                            \
    bool hasKey(int32_t index, const S& document) override { return hasKeyOf<T>(index, &document); }              \
    int32_t getOwnerKind(const S&) override { return DefOf<T>::domain; }                                          \
    int64_t getKeyValue(int32_t index, const S& document) override { return keyValueOf<T>(index, &document); }    \
    T* findByDocumentKey(base::Unique& parent, int32_t index, const S& document) override                         \
    {                                                                                                             \
        return findOf<T>(parent, index, document, true);                                                          \
    }                                                                                                             \
    void transferKey(base::Unique& parent, int32_t index, T& object, T& previous) override                        \
    {                                                                                                             \
        moveKeyOf<T>(parent, index, object, previous);                                                            \
    }                                                                                                             \
    void insertObject(base::Unique& parent, T& object) override { insertOf<T>(parent, object); }                  \
    bool hasObject(base::Unique& parent, const T& object) override { return hasObjectOf<T>(parent, object); }     \
    void removeObject(base::Unique& parent, T& object) override { removeOf<T>(parent, object); }                  \
    /* Like findByDocumentKey, but creates no record or collection. */                                           \
    T* lookup(base::Unique& parent, int32_t index, const S& document) { return findOf<T>(parent, index, document, false); } \
    /* Drops whatever is filed under the document's keys. */                                                     \
    void erase(base::Unique& parent, const S& document) { eraseOf<T>(parent, document); }

    KEST_KEYDB_KIND(Dp, schema::fragment::DeviceDp)
    KEST_KEYDB_KIND(Fb, schema::fragment::DeviceFb)
    KEST_KEYDB_KIND(Device, schema::Device)
    KEST_KEYDB_KIND(Channel, schema::Channel)
    KEST_KEYDB_KIND(Network, schema::Network)
#undef KEST_KEYDB_KIND

    // Forgets every record (for tests: the database lives as long as the process).
    void reset()
    {
        for (auto& records : _records) records.clear();
    }
    // How many parents of the kind have a record.
    template <class T>
    size_t recordCount() const
    {
        return _records[KeyKind<T>::position].size();
    }

private:
    struct Record {
        std::array<std::unique_ptr<AbstractObjectCollection>, maxKeys> collections;
    };
    template <class T, int I>
    using KeyAt = std::tuple_element_t<static_cast<size_t>(I), typename DefOf<T>::Keys>;
    template <class T, int I>
    static constexpr bool isKey()
    {
        return !std::is_same<KeyAt<T, I>, null_type>::value;
    }
    template <class T, int I>
    using CollectionAt = ObjectCollection<T, typename KeyAt<T, I>::value_type>;

    // Calls f with the key place of the index as a compile-time constant; an index outside
    // 0..4 gives `none`.
    template <class R, class F>
    static R withIndex(int32_t index, F&& f, R none = R())
    {
        switch (index) {
        case 0: return f(std::integral_constant<int, 0>());
        case 1: return f(std::integral_constant<int, 1>());
        case 2: return f(std::integral_constant<int, 2>());
        case 3: return f(std::integral_constant<int, 3>());
        case 4: return f(std::integral_constant<int, 4>());
        default: return none;
        }
    }
    template <class F>
    static void forEachIndex(F&& f)
    {
        f(std::integral_constant<int, 0>());
        f(std::integral_constant<int, 1>());
        f(std::integral_constant<int, 2>());
        f(std::integral_constant<int, 3>());
        f(std::integral_constant<int, 4>());
    }

    // The parent's collection of key place I; with create, record and collection are made
    // when missing, else null is given for them.
    template <class T, int I>
    CollectionAt<T, I>* collection(const base::Unique& parent, bool create)
    {
        auto& records = _records[KeyKind<T>::position];
        auto it = records.find(parent.getRID());
        if (it == records.end()) {
            if (!create) return nullptr;
            it = records.emplace(parent.getRID(), Record()).first;
        }
        std::unique_ptr<AbstractObjectCollection>& slot = it->second.collections[static_cast<size_t>(I)];
        if (!slot) {
            if (!create) return nullptr;
            slot.reset(new CollectionAt<T, I>());
        }
        return static_cast<CollectionAt<T, I>*>(slot.get());
    }

    template <class T>
    bool hasKeyOf(int32_t index, const typename KeyKind<T>::Schema* document)
    {
        return withIndex<bool>(index, [&](auto place) {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>()) {
                typedef KeyAt<T, I> K;
                return K::present(K::read(document));
            } else {
                return false;
            }
        });
    }

    // The value of a key place that holds no key.
    static constexpr int64_t noValue = -1;

    template <class T>
    int64_t keyValueOf(int32_t index, const typename KeyKind<T>::Schema* document)
    {
        return withIndex<int64_t>(index, [&](auto place) -> int64_t {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>())
                return static_cast<int64_t>(KeyAt<T, I>::read(document));
            else
                return noValue;
        }, noValue);
    }

    template <class T>
    T* findOf(base::Unique& parent, int32_t index, const typename KeyKind<T>::Schema& document, bool create)
    {
        return withIndex<T*>(index, [&](auto place) -> T* {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>()) {
                CollectionAt<T, I>* c = collection<T, I>(parent, create);
                return c ? c->get(KeyAt<T, I>::read(&document)) : nullptr;
            } else {
                return nullptr;
            }
        });
    }

    template <class T>
    void moveKeyOf(base::Unique& parent, int32_t index, T& object, T& previous)
    {
        if (&object == &previous) return;
        withIndex<int>(index, [&](auto place) {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>()) {
                typedef KeyAt<T, I> K;
                CollectionAt<T, I>* c = collection<T, I>(parent, true);
                const auto taken = K::read(KeyKind<T>::schemaOf(previous));
                c->erase(K::read(KeyKind<T>::schemaOf(object)));
                c->erase(taken);
                K::write(object, taken);
                K::write(previous, K::released());
                const auto key = K::read(KeyKind<T>::schemaOf(object));
                if (K::present(key)) c->file(object, key);
            }
            return 0;
        });
    }

    template <class T>
    void insertOf(base::Unique& parent, T& object)
    {
        forEachIndex([&](auto place) {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>())
                collection<T, I>(parent, true)->file(object, KeyAt<T, I>::read(KeyKind<T>::schemaOf(object)));
        });
    }

    template <class T>
    void eraseOf(base::Unique& parent, const typename KeyKind<T>::Schema& document)
    {
        forEachIndex([&](auto place) {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>()) collection<T, I>(parent, true)->erase(KeyAt<T, I>::read(&document));
        });
    }

    template <class T>
    bool hasObjectOf(base::Unique& parent, const T& object)
    {
        bool found = false;
        forEachIndex([&](auto place) {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>()) {
                const CollectionAt<T, I>* c = collection<T, I>(parent, false);
                found = found || (c && c->has(object));
            }
        });
        return found;
    }

    template <class T>
    void removeOf(base::Unique& parent, T& object)
    {
        forEachIndex([&](auto place) {
            constexpr int I = decltype(place)::value;
            if constexpr (isKey<T, I>()) collection<T, I>(parent, true)->remove(object);
        });
    }

    std::array<std::map<int64_t, Record>, maxKeys> _records;
};

} // namespace driver
} // namespace kest
