/*
 * Holds the elements of a JSON array in a vector, either as owned pointers or as plain integers,
 * and picks the handling at compile time. Reading, copying and clearing all go through the same
 * vector: a read or a copy first empties it, then appends one slot per source element. For
 * pointers the slot exists before its object does, so clearing can free whatever an interrupted
 * read or copy left behind.
 */
#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace kest {
namespace base {

// A schema object mirroring one JSON array: owned schema objects (a slot may
// be null, written as JSON null) or 64-bit integers.
template <class T>
class KEST_API TJsonArray : public JsonSchema {
public:
    typedef T Element;
    static constexpr bool isPointerArray = isSchema<T>;
    static_assert(isPointerArray || std::is_same<T, int64_t>::value,
                  "a schema array holds schema objects or 64-bit integers");
    // What a slot holds: a T* the array must delete, or the integer itself.
    typedef typename std::conditional<isPointerArray, T*, T>::type Stored;
    typedef std::vector<Stored> Container;
    typedef typename Container::iterator iterator;
    typedef typename Container::const_iterator const_iterator;

    // The JSON kind a member reader accepts for it.
    static constexpr json::JsonType sJsonKind = json::JT_Array;

    static const std::string& faultSchema()
    {
        static const std::string text("unexpected null-pointer in array of schema objects");
        return text;
    }
    static const std::string& faultPod()
    {
        static const std::string text("unexpected null-pointer in array of PODs");
        return text;
    }

    TJsonArray() = default;
    TJsonArray(const TJsonArray& other) : JsonSchema(other)
    {
        // No destructor runs for a constructor that throws: free what was copied.
        try {
            copyFrom(other);
        } catch (...) {
            clear();
            throw;
        }
    }
    ~TJsonArray() override { clear(); }
    KEST_JSON_SCHEMA_CLONE(TJsonArray)

    TJsonArray& assign(const JsonSchema& other) override
    {
        const TJsonArray* o = asClass<TJsonArray>(other);
        // The self check matters: copyFrom clears this array first, which would destroy the
        // source.
        if (o && o != this) copyFrom(*o);
        return *this;
    }

    bool equals(const JsonSchema& other) const override
    {
        if (&other == this) return true;
        const TJsonArray* o = asClass<TJsonArray>(other);
        // Equal sizes are settled here, so the loop may index both vectors with the same i.
        if (!o || _items.size() != o->_items.size()) return false;
        for (size_t i = 0; i < _items.size(); ++i) {
            if constexpr (isPointerArray) {
                if (!equalsOwned<T>(_items[i], o->_items[i])) return false;
            } else if (_items[i] != o->_items[i]) {
                return false;
            }
        }
        return true;
    }

    void toJson(json::Value& target) const override
    {
        // Done before the loop, so an empty array turns a null target into an empty JSON array.
        if (target.isNull()) target.switchType(json::JT_Array);
        for (const Stored& item : _items) {
            json::Value& slot = target.append(json::Value());
            if constexpr (isPointerArray) {
                // The slot is already appended, so a null item still takes up its index.
                if (item) item->toJson(slot);
            } else {
                slot.setValue(static_cast<int64_t>(item));
            }
        }
    }

    bool fromJson(const json::Value& source, JsonParsingStack& stack) override
    {
        // Earlier contents are gone even if the read fails; a failed read keeps the elements read
        // up to then.
        clear();
        for (const json::Value* item : source.getArray()) {
            stack.nextIndex();
            if constexpr (isPointerArray) {
                if (!item) {
                    stack.setFault(faultSchema());
                    return false;
                }
                // The slot first: a failing allocation then leaves a null slot, never a lost object.
                _items.push_back(nullptr);
                // This reference stays valid through the nested read because _items does not grow
                // again until the next element.
                Stored& element = _items.back();
                element = new T();
                if (!element->fromJson(*item, stack)) {
                    stack.setFault(faultSchema());
                    return false;
                }
            } else {
                if (!item) {
                    stack.setFault(faultPod());
                    return false;
                }
                _items.push_back(item->asInt64());
            }
        }
        return true;
    }

    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    // The index is not checked, and overwriting a pointer here does not delete the old object.
    Stored& operator[](size_t index) { return _items[index]; }
    const Stored& operator[](size_t index) const { return _items[index]; }
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    // Appends; a pointer handed over belongs to the array.
    void push_back(Stored item) { _items.push_back(item); }
    // Pointers removed directly from the container are no longer deleted by the array.
    Container& getContainer() { return _items; }
    const Container& getContainer() const { return _items; }

    void clear()
    {
        // Deleting a null slot is harmless, so half-filled arrays need no special case.
        if constexpr (isPointerArray)
            for (Stored item : _items) delete item;
        _items.clear();
    }

private:
    void copyFrom(const TJsonArray& other)
    {
        clear();
        _items.reserve(other._items.size());
        for (const Stored& item : other._items) {
            // Adds null or 0 first: if copying the second of three objects throws, the array holds
            // one copy and one null, both fit for clear().
            _items.push_back(Stored());
            if constexpr (isPointerArray) {
                if (item) _items.back() = copyOwned<T>(*item);
            } else {
                _items.back() = item;
            }
        }
    }

    Container _items;
};

} // namespace base
} // namespace kest
