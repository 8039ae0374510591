#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/TOrderMap.h"
#include "kest/json/Value.h"
#include "kest/util/StringUtils.h"

#include <string>
#include <type_traits>

namespace kest {
namespace base {

// A schema object mirroring one JSON object member by member into an
// insertion-ordered map. T is a schema class (the map owns a T* per key, which
// may be null and is then written as JSON null), or a text, a flag or a JSON
// value held by value. Base is JsonSchema, or TagContent for the tag tree.
//
// Pointer maps compare in insertion order; plain maps compare key by key in
// sorted order, so their insertion order does not matter.
template <class T, class Base = JsonSchema>
class KEST_API TJsonMap : public Base {
public:
    typedef T Element;
    static constexpr bool isPointerMap = isSchema<T>;
    typedef typename std::conditional<isPointerMap, T*, T>::type Stored;
    typedef TOrderMap<Stored> Container;
    typedef TOrderMap_iterator<Stored> iterator;
    typedef TOrderMap_const_iterator<Stored> const_iterator;

    static_assert(isPointerMap || std::is_same<T, std::string>::value || std::is_same<T, bool>::value ||
                      std::is_same<T, json::Value>::value,
                  "a schema map holds schema objects, texts, flags or JSON values");

    TJsonMap() = default;
    TJsonMap(const TJsonMap& other) : Base(other)
    {
        // No destructor runs for a constructor that throws: free what was copied.
        try {
            copyFrom(other);
        } catch (...) {
            deleteValues();
            throw;
        }
    }
    ~TJsonMap() override { deleteValues(); }
    KEST_JSON_SCHEMA_CLONE(TJsonMap)

    TJsonMap& assign(const JsonSchema& other) override
    {
        const TJsonMap* o = asClass<TJsonMap>(other);
        if (o && o != this) copyFrom(*o);
        return *this;
    }

    bool equals(const JsonSchema& other) const override
    {
        if (&other == this) return true;
        const TJsonMap* o = asClass<TJsonMap>(other);
        if (!o || _map.size() != o->_map.size()) return false;
        if constexpr (isPointerMap) {
            const_iterator a = _map.begin();
            const_iterator b = o->_map.begin();
            for (; a != _map.end(); ++a, ++b)
                if (a->first != b->first || !equalsOwned<T>(a->second, b->second)) return false;
            return true;
        } else {
            // Most compared maps hold their keys in the same order: walk them side
            // by side first, which needs no sorted copies of the keys. As keys are
            // unique, equal keys in the same order with a differing value settle it.
            const_iterator a = _map.begin();
            const_iterator b = o->_map.begin();
            for (; a != _map.end(); ++a, ++b) {
                if (a->first != b->first) return _map == o->_map;
                if (!(a->second == b->second)) return false;
            }
            return true;
        }
    }

    void toJson(json::Value& target) const override
    {
        if (target.isNull()) target.switchType(json::JT_Object);
        for (const_iterator it = _map.begin(); it != _map.end(); ++it) {
            json::Value& member = target[it->first];
            if constexpr (isPointerMap) {
                if (it->second) it->second->toJson(member);
            } else if constexpr (std::is_same<T, json::Value>::value) {
                member = it->second;
            } else {
                member.setValue(it->second);
            }
        }
    }

    bool fromJson(const json::Value& source, JsonParsingStack& stack) override
    {
        clear();
        for (const auto& entry : source.getPropertyMap()) {
            stack.push(entry.first);
            JsonMemberGuard guard(source, stack, true);
            const json::Value& m = entry.second;
            if constexpr (isPointerMap) {
                // The slot first: a failing allocation then leaves a null entry, never a lost object.
                Stored& slot = _map[entry.first];
                slot = new T();
                if (!slot->fromJson(m, stack)) return false;
            } else {
                if (m.isNull()) return false;
                if constexpr (std::is_same<T, std::string>::value)
                    _map[entry.first] = textOf(m);
                else if constexpr (std::is_same<T, bool>::value)
                    _map[entry.first] = m.asBool();
                else
                    _map[entry.first] = m;
            }
        }
        return true;
    }

    // The key's slot, created at the end when missing. For a pointer map a
    // pointer stored there belongs to the map; the previous one is the caller's.
    Stored& operator[](const std::string& key) { return _map[key]; }

    iterator find(const std::string& key) { return _map.find(key); }
    const_iterator find(const std::string& key) const { return _map.find(key); }
    iterator begin() { return _map.begin(); }
    iterator end() { return _map.end(); }
    const_iterator begin() const { return _map.begin(); }
    const_iterator end() const { return _map.end(); }

    size_t size() const { return _map.size(); }
    bool empty() const { return _map.empty(); }
    Container& getContainer() { return _map; }
    const Container& getContainer() const { return _map; }

    // Deletes the entry's value, then the entry; end does nothing.
    void erase(iterator position)
    {
        if (position == _map.end()) return;
        if constexpr (isPointerMap) delete position->second;
        _map.erase(position);
    }
    void erase(const std::string& key) { erase(_map.find(key)); }

    void clear()
    {
        deleteValues();
        _map.clear();
    }

    // Deletes the owned values; the keys stay, with null values.
    void deleteValues()
    {
        if constexpr (isPointerMap) {
            for (iterator it = _map.begin(); it != _map.end(); ++it) {
                delete it->second;
                it->second = nullptr;
            }
        }
    }

    // Makes this map hold exactly the source's keys in the source's order. A
    // pointer map keeps the objects of keys it already holds in place and lets
    // them assign from the source's (which copies nothing across classes).
    void copyEntries(const TJsonMap& source)
    {
        if (&source == this) return;
        if (_map.empty()) {
            for (const_iterator s = source._map.begin(); s != source._map.end(); ++s) {
                Stored& slot = _map[s->first];
                if (s->second) slot = copyOwned<T>(*s->second);
            }
            return;
        }
        if (source._map.empty()) {
            clear();
            return;
        }
        iterator p = _map.begin();
        for (const_iterator s = source._map.begin(); s != source._map.end(); ++s) {
            if (p != _map.end() && p->first == s->first) {
                if (!s->second) {
                    delete p->second;
                    p->second = nullptr;
                } else if (p->second) {
                    p->second->assign(*s->second);
                } else {
                    p->second = copyOwned<T>(*s->second);
                }
                ++p;
            } else {
                iterator further = _map.find(s->first);
                if (further != _map.end()) erase(further);
                iterator added = _map.insert(p, s->first, nullptr);
                if (s->second) added->second = copyOwned<T>(*s->second);
            }
        }
        while (p != _map.end()) {
            iterator next = p;
            ++next;
            erase(p);
            p = next;
        }
    }

protected:
    void copyFrom(const TJsonMap& other)
    {
        if constexpr (isPointerMap) {
            copyEntries(other);
        } else {
            _map.clear();
            _map.insertCopies(other._map);
        }
    }

    // A member's text: booleans and numbers as their texts, texts as they are,
    // other kinds by the value's string reading.
    static std::string textOf(const json::Value& m)
    {
        switch (m.getType()) {
        case json::JT_Boolean: return util::StringUtils::toString(m.asBool());
        case json::JT_Integer: return util::StringUtils::toString(static_cast<int64_t>(m.asInt64()));
        case json::JT_Number: return util::StringUtils::toString(m.asDouble());
        default: return m.asString();
        }
    }

    Container _map;
};

} // namespace base
} // namespace kest
