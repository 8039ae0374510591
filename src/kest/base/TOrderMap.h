#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/KeyedHash.h"
#include "kest/base/NodePool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace kest {
namespace base {

template <class V>
class TOrderMap;

// One entry: the key/value pair plus its links in the insertion order.
template <class V>
struct TOrderMapTuple {
    typedef std::pair<const std::string, V> value_type;

    TOrderMapTuple(std::string_view key)
        : pair(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
    {
    }
    TOrderMapTuple(std::string_view key, const V& value)
        : pair(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(value))
    {
    }

    static void* operator new(size_t size) { return NodePool::allocate(size); }
    static void operator delete(void* p, size_t size) noexcept { NodePool::deallocate(p, size); }

    value_type pair;
    // The first entry's prev is the last entry, so the map needs no pointer of its own to it.
    TOrderMapTuple* prev = nullptr;
    TOrderMapTuple* next = nullptr;
    size_t hash = 0;
};

template <class V>
class TOrderMap_iterator {
public:
    typedef std::forward_iterator_tag iterator_category;
    typedef std::pair<const std::string, V> value_type;
    typedef std::ptrdiff_t difference_type;
    typedef value_type* pointer;
    typedef value_type& reference;

    TOrderMap_iterator() = default;
    explicit TOrderMap_iterator(TOrderMapTuple<V>* position) : _position(position) {}

    reference operator*() const { return _position->pair; }
    pointer operator->() const { return &_position->pair; }
    TOrderMap_iterator& operator++()
    {
        _position = _position->next;
        return *this;
    }
    TOrderMap_iterator operator++(int)
    {
        TOrderMap_iterator before = *this;
        _position = _position->next;
        return before;
    }
    bool operator==(const TOrderMap_iterator& other) const { return _position == other._position; }
    bool operator!=(const TOrderMap_iterator& other) const { return _position != other._position; }

    TOrderMapTuple<V>* position() const { return _position; }

private:
    TOrderMapTuple<V>* _position = nullptr;
};

template <class V>
class TOrderMap_const_iterator {
public:
    typedef std::forward_iterator_tag iterator_category;
    typedef std::pair<const std::string, V> value_type;
    typedef std::ptrdiff_t difference_type;
    typedef const value_type* pointer;
    typedef const value_type& reference;

    TOrderMap_const_iterator() = default;
    explicit TOrderMap_const_iterator(const TOrderMapTuple<V>* position) : _position(position) {}
    TOrderMap_const_iterator(const TOrderMap_iterator<V>& other) : _position(other.position()) {}

    reference operator*() const { return _position->pair; }
    pointer operator->() const { return &_position->pair; }
    TOrderMap_const_iterator& operator++()
    {
        _position = _position->next;
        return *this;
    }
    TOrderMap_const_iterator operator++(int)
    {
        TOrderMap_const_iterator before = *this;
        _position = _position->next;
        return before;
    }
    bool operator==(const TOrderMap_const_iterator& other) const { return _position == other._position; }
    bool operator!=(const TOrderMap_const_iterator& other) const { return _position != other._position; }

    const TOrderMapTuple<V>* position() const { return _position; }

private:
    const TOrderMapTuple<V>* _position = nullptr;
};

// A map from text keys that iterates in insertion order and finds by key.
// Equality walks the keys in ascending byte-wise order, so it does not depend
// on the insertion order. Pointer values are never deleted by the map.
//
// Small maps are searched linearly, comparing a fingerprint of each key (its
// length and first bytes) before the key itself; above kLinearLimit entries an
// open addressing index over the entries, under the keyed hash, is kept as
// well, so that no choice of keys makes a large map slow.
template <class V>
class TOrderMap {
public:
    typedef TOrderMapTuple<V> Tuple;
    typedef std::string key_type;
    typedef V mapped_type;
    typedef std::pair<const std::string, V> value_type;
    typedef TOrderMap_iterator<V> iterator;
    typedef TOrderMap_const_iterator<V> const_iterator;

    TOrderMap() noexcept = default;
    TOrderMap(const TOrderMap& other)
    {
        // No destructor runs for a constructor that throws.
        try {
            insertCopies(other);
        } catch (...) {
            clear();
            throw;
        }
    }
    TOrderMap(TOrderMap&& other) noexcept { steal(other); }
    ~TOrderMap() { clear(); }

    TOrderMap& operator=(const TOrderMap& other)
    {
        if (this != &other) {
            TOrderMap copy(other);
            swap(copy);
        }
        return *this;
    }
    TOrderMap& operator=(TOrderMap&& other) noexcept
    {
        if (this != &other) {
            clear();
            steal(other);
        }
        return *this;
    }

    void swap(TOrderMap& other) noexcept
    {
        std::swap(_first, other._first);
        std::swap(_size, other._size);
        std::swap(_table, other._table);
        std::swap(_mask, other._mask);
    }

    // The key's value; a missing key gets a default value at the end of the order.
    V& operator[](std::string_view key)
    {
        size_t hash = 0;
        if (Tuple* t = lookup(key, hash)) return t->pair.second;
        Tuple* t = new Tuple(key);
        t->hash = hash;
        link(t, nullptr);
        return t->pair.second;
    }

    iterator find(std::string_view key)
    {
        size_t hash;
        return iterator(lookup(key, hash));
    }
    const_iterator find(std::string_view key) const
    {
        size_t hash;
        return const_iterator(const_cast<TOrderMap*>(this)->lookup(key, hash));
    }
    size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }

    iterator begin() { return iterator(_first); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(_first); }
    const_iterator end() const { return const_iterator(); }
    const_iterator cbegin() const { return const_iterator(_first); }
    const_iterator cend() const { return const_iterator(); }

    // Puts the key's entry just before position: a new key gets a new entry, an
    // existing one has its value replaced and is moved there (a replaced
    // pointer is not deleted).
    iterator insert(const_iterator position, std::string_view key, const V& value)
    {
        Tuple* before = const_cast<Tuple*>(position.position());
        size_t hash = 0;
        Tuple* t = lookup(key, hash);
        if (t == nullptr) {
            t = new Tuple(key, value);
            t->hash = hash;
            link(t, before);
            return iterator(t);
        }
        t->pair.second = value;
        if (t != before && !(before == nullptr && t == last())) {
            unlinkOrder(t);
            linkOrder(t, before);
        }
        return iterator(t);
    }

    // Frees the entry and gives the position after it.
    iterator erase(const_iterator position)
    {
        Tuple* t = const_cast<Tuple*>(position.position());
        if (t == nullptr) return end();
        Tuple* next = t->next;
        unlinkIndex(t);
        unlinkOrder(t);
        --_size;
        delete t;
        return iterator(next);
    }
    size_t erase(std::string_view key)
    {
        iterator it = find(key);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

    void clear()
    {
        clearWith([](V&) {});
    }

    // clear(), handing each value to `before` just before its entry is freed.
    template <class Before>
    void clearWith(Before before)
    {
        // Last entry first: the node pool hands freed nodes out again last in,
        // first out, so a map built next in the same order gets the same memory
        // in the same order, instead of an ever more scattered one.
        Tuple* t = last();
        while (t != nullptr) {
            Tuple* prev = t == _first ? nullptr : t->prev;
            if (prev != nullptr) __builtin_prefetch(prev);
            before(t->pair.second);
            delete t;
            t = prev;
        }
        _first = nullptr;
        _size = 0;
        delete[] _table;
        _table = nullptr;
        _mask = 0;
    }

    void getKeys(std::set<std::string>& keys) const
    {
        for (const Tuple* t = _first; t != nullptr; t = t->next) keys.insert(t->pair.first);
    }

    // Appends copies of the other map's entries in its order; keys already
    // present keep their position and take the other's value.
    void insertCopies(const TOrderMap& other)
    {
        const bool fresh = empty();
        for (const Tuple* s = other._first; s != nullptr; s = s->next) {
            if (fresh) {
                Tuple* t = new Tuple(s->pair.first, s->pair.second);
                // The other's entries carry the same kind of hash when both keep an index or neither.
                if ((_table != nullptr) == (other._table != nullptr))
                    t->hash = s->hash;
                else
                    t->hash = _table != nullptr ? hashOf(s->pair.first) : fingerprintOf(s->pair.first);
                link(t, nullptr);
            } else {
                (*this)[s->pair.first] = s->pair.second;
            }
        }
    }

    // Into an empty map: entries for the other's keys in its order, each value
    // made by copy(value, other's value). An entry is linked before its value is
    // made, so what a throwing copy leaves is still owned by the map.
    template <class Copy>
    void insertCopiesWith(const TOrderMap& other, Copy copy)
    {
        for (const Tuple* s = other._first; s != nullptr; s = s->next) {
            Tuple* t = new Tuple(s->pair.first);
            if ((_table != nullptr) == (other._table != nullptr))
                t->hash = s->hash;
            else
                t->hash = _table != nullptr ? hashOf(s->pair.first) : fingerprintOf(s->pair.first);
            link(t, nullptr);
            copy(t->pair.second, s->pair.second);
        }
    }

    // The entries in ascending byte-wise key order.
    std::vector<const Tuple*> sortedEntries() const
    {
        std::vector<const Tuple*> sorted;
        sorted.reserve(_size);
        for (const Tuple* t = _first; t != nullptr; t = t->next) sorted.push_back(t);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Tuple* a, const Tuple* b) { return a->pair.first < b->pair.first; });
        return sorted;
    }

    // Same key set and, key by key, eq(value, value) in ascending key order.
    template <class Eq>
    bool equals(const TOrderMap& other, Eq eq) const
    {
        if (_size != other._size) return false;
        if (_size == 0) return true;
        const std::vector<const Tuple*> mine = sortedEntries();
        const std::vector<const Tuple*> theirs = other.sortedEntries();
        for (size_t i = 0; i < _size; ++i) {
            if (mine[i]->pair.first != theirs[i]->pair.first) return false;
            if (!eq(mine[i]->pair.second, theirs[i]->pair.second)) return false;
        }
        return true;
    }
    bool operator==(const TOrderMap& other) const
    {
        return equals(other, [](const V& a, const V& b) { return a == b; });
    }
    bool operator!=(const TOrderMap& other) const { return !(*this == other); }

private:
    static constexpr size_t kLinearLimit = 16;

    static size_t hashOf(std::string_view key) { return static_cast<size_t>(KeyedHash::of(key)); }

    // The length in the top byte and up to seven bytes of the key below it:
    // for keys shorter than eight bytes, equal fingerprints mean equal keys.
    static size_t fingerprintOf(std::string_view key)
    {
        const size_t n = key.size();
        uint64_t f = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
        if (n >= 8) {
            std::memcpy(&f, p, 8);
            f &= 0x00ffffffffffffffULL;
        } else if (n >= 4) {
            // Two loads that overlap cover the bytes; each lands at its place.
            uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            f = uint64_t(lo) | (uint64_t(hi) << (8 * (n - 4)));
        } else if (n > 0) {
            f = uint64_t(p[0]) | (uint64_t(p[n / 2]) << (8 * (n / 2))) | (uint64_t(p[n - 1]) << (8 * (n - 1)));
        }
        return static_cast<size_t>(f | (uint64_t(n < 255 ? n : 255) << 56));
    }

    static bool sameKey(const Tuple* t, std::string_view key)
    {
        const std::string& k = t->pair.first;
        const size_t n = key.size();
        if (k.size() != n) return false;
        if (n > 8) return std::memcmp(k.data(), key.data(), n) == 0;
        // Member names are mostly short: compare them without a call.
        for (size_t i = 0; i < n; ++i)
            if (k[i] != key[i]) return false;
        return true;
    }

    // The entry of key, or null. hash is set to what an entry of the key
    // carries: the fingerprint without an index, the keyed hash with one.
    Tuple* lookup(std::string_view key, size_t& hash)
    {
        if (_table == nullptr) {
            hash = fingerprintOf(key);
            const bool shortKey = key.size() < 8;
            for (Tuple* t = _first; t != nullptr; t = t->next)
                if (t->hash == hash && (shortKey || sameKey(t, key))) return t;
            return nullptr;
        }
        hash = hashOf(key);
        for (size_t i = hash & _mask;; i = (i + 1) & _mask) {
            Tuple* t = _table[i];
            if (t == nullptr) return nullptr;
            if (t->hash == hash && sameKey(t, key)) return t;
        }
    }

    void link(Tuple* t, Tuple* before)
    {
        linkOrder(t, before);
        ++_size;
        if (_table != nullptr) {
            if (size_t(_size) * 2 > size_t(_mask) + 1)
                rebuildIndex();
            else
                placeInIndex(t);
        } else if (_size > kLinearLimit) {
            rebuildIndex();
        }
    }

    Tuple* last() const { return _first != nullptr ? _first->prev : nullptr; }

    void linkOrder(Tuple* t, Tuple* before)
    {
        if (_first == nullptr) {
            t->prev = t;
            t->next = nullptr;
            _first = t;
        } else if (before == nullptr) {
            Tuple* tail = _first->prev;
            t->prev = tail;
            t->next = nullptr;
            tail->next = t;
            _first->prev = t;
        } else {
            t->next = before;
            t->prev = before->prev;
            if (before == _first)
                _first = t;
            else
                before->prev->next = t;
            before->prev = t;
        }
    }

    void unlinkOrder(Tuple* t)
    {
        Tuple* tail = _first->prev;
        if (t == _first) {
            _first = t->next;
            if (_first != nullptr) _first->prev = tail;
        } else {
            t->prev->next = t->next;
            if (t == tail)
                _first->prev = t->prev;
            else
                t->next->prev = t->prev;
        }
        t->prev = t->next = nullptr;
    }

    void placeInIndex(Tuple* t)
    {
        size_t i = t->hash & _mask;
        while (_table[i] != nullptr) i = (i + 1) & _mask;
        _table[i] = t;
    }

    void rebuildIndex()
    {
        size_t capacity = 32;
        while (capacity < size_t(_size) * 2) capacity *= 2;
        Tuple** table = new Tuple*[capacity]();
        // Entries linked while an index was kept already carry their hash.
        const bool hashed = _table != nullptr;
        delete[] _table;
        _table = table;
        _mask = static_cast<uint32_t>(capacity - 1);
        for (Tuple* t = _first; t != nullptr; t = t->next) {
            if (!hashed) t->hash = hashOf(t->pair.first);
            placeInIndex(t);
        }
    }

    // Linear probing removal with backward shift, so no tombstones are needed.
    void unlinkIndex(Tuple* t)
    {
        if (_table == nullptr) return;
        size_t i = t->hash & _mask;
        while (_table[i] != t) i = (i + 1) & _mask;
        size_t j = i;
        for (;;) {
            j = (j + 1) & _mask;
            Tuple* u = _table[j];
            if (u == nullptr) break;
            const size_t home = u->hash & _mask;
            // u may move into the hole at i when its home does not lie in (i, j].
            const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!between) {
                _table[i] = u;
                i = j;
            }
        }
        _table[i] = nullptr;
    }

    void steal(TOrderMap& other) noexcept
    {
        _first = other._first;
        _size = other._size;
        _table = other._table;
        _mask = other._mask;
        other._first = nullptr;
        other._size = 0;
        other._table = nullptr;
        other._mask = 0;
    }

    Tuple* _first = nullptr;
    Tuple** _table = nullptr;
    // 32 bits each keep an empty map at three words; no map comes near 2^31 entries.
    uint32_t _size = 0;
    uint32_t _mask = 0;
};

} // namespace base
} // namespace kest
