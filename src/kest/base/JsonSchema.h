#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace kest {
namespace json {
class Value;
}
namespace base {

class JsonParsingStack;
class MemberList;

// A set of typed members mirrored to and from one JSON value. Every document
// and fragment of the data model derives from it.
//
// Contract of the six virtual operations:
//   clone   a deep copy of the same dynamic class (copy constructor); caller owns it
//   assign  copies what the other object shares with this class; an object of an
//           unrelated class copies nothing; self-assignment does nothing
//   equals  false for an object that is not of this class (or derived from it)
//   toJson  writes the members into the target, in the class's fixed order
//   fromJson reads member by member; false ends the read (see JsonParsingStack)
class KEST_API JsonSchema {
public:
    JsonSchema() = default;
    JsonSchema(const JsonSchema&) {}
    virtual ~JsonSchema();

    virtual JsonSchema* clone() const = 0;
    virtual JsonSchema& assign(const JsonSchema& other) = 0;
    virtual bool equals(const JsonSchema& other) const = 0;
    // Writes nothing here.
    virtual void toJson(json::Value& target) const;
    // Reads nothing here and succeeds.
    virtual bool fromJson(const json::Value& source, JsonParsingStack& stack);

    // Derived classes declare their own operator= forwarding to assign, so that
    // the compiler's member-wise copy never runs beside it.
    JsonSchema& operator=(const JsonSchema& other)
    {
        assign(other);
        return *this;
    }
    bool operator==(const JsonSchema& other) const { return equals(other); }
    bool operator!=(const JsonSchema& other) const { return !equals(other); }

    // toJson into a fresh null value, rendered by the JSON writer with the given
    // indentation (0: one line).
    std::string stringify(uint16_t format = 0) const;
};

// Inside a schema class: clone and operator= every class repeats with its own
// type in the signature. A base template cannot declare them, as a covariant
// override needs the complete class.
#define KEST_JSON_SCHEMA_CLONE(Class)                          \
    Class* clone() const override { return new Class(*this); } \
    Class& operator=(const Class& other)                       \
    {                                                          \
        assign(other);                                         \
        return *this;                                          \
    }

// The same with the member-wise copy constructor (each member form copies deeply).
#define KEST_JSON_SCHEMA_COPY(Class)     \
    Class(const Class& other) = default; \
    KEST_JSON_SCHEMA_CLONE(Class)

// Inside a schema class with a member table (kest/base/JsonMember.h): its base
// class (JsonSchema when it has none with a table), the table, and the list of
// its keys. The table is defined in the class's .cpp.
#define KEST_SCHEMA_MEMBERS(Base)                 \
    typedef Base MembersBase;                     \
    template <class V> static void members(V& v); \
    static void listMembers(kest::base::MemberList& list);

// The record of where a read failed and why. Only the first fault counts.
class KEST_API JsonParsingStack {
public:
    struct Element {
        Element(const std::string& k, int32_t i) : key(k), index(i) {}
        std::string key;
        int32_t index; // -1: no array position
    };

    JsonParsingStack();
    ~JsonParsingStack();
    JsonParsingStack(const JsonParsingStack&) = delete;
    JsonParsingStack& operator=(const JsonParsingStack&) = delete;

    void push(const std::string& key) { _path.emplace_back(key, -1); }
    void pushElement(const Element& element) { _path.push_back(element); }
    // Only called on a non-empty path.
    void pop() { _path.pop_back(); }
    // An empty text on an empty path.
    const std::string& topKey() const;
    // Array readers call it before each item, so the first item is index 0.
    void nextIndex()
    {
        if (!_path.empty()) ++_path.back().index;
    }
    void setFault(const std::string& fault)
    {
        _ok = false;
        _fault = fault;
    }
    void clear() { _path.clear(); }

    bool isOk() const { return _ok; }
    const std::string& getFault() const { return _fault; }
    const std::deque<Element>& getElements() const { return _path; }

    // "/key" per element, with "[index]" for array positions.
    std::string getPath() const;
    // The path, " : ", then the fault or "(no explicit fault message)".
    std::string toString() const;

private:
    std::deque<Element> _path;
    bool _ok;
    std::string _fault;
};

// Pushes the key of the member being read and pops it again when the member
// is done, unless the read has failed with a fault (then the path must stay)
// or an exception is unwinding.
class KEST_API JsonMemberGuard {
public:
    JsonMemberGuard(const json::Value& source, JsonParsingStack& stack, bool pushed = false)
        : _source(source), _stack(stack), _pushed(pushed), _exceptions(std::uncaught_exceptions())
    {
    }
    ~JsonMemberGuard()
    {
        if (_pushed && _stack.isOk() && std::uncaught_exceptions() == _exceptions) _stack.pop();
    }
    JsonMemberGuard(const JsonMemberGuard&) = delete;
    JsonMemberGuard& operator=(const JsonMemberGuard&) = delete;

    // The member of that name, or the shared null value when it is absent or the
    // source is not an object (see isAbsent).
    const json::Value& get(const std::string& key);

    const json::Value& getSource() const { return _source; }
    JsonParsingStack& getStack() { return _stack; }

private:
    const json::Value& _source;
    JsonParsingStack& _stack;
    bool _pushed;
    int _exceptions;
};

// Whether a looked-up member is missing (the shared null value) rather than a
// present JSON null.
KEST_API bool isAbsentMember(const json::Value& member);

template <class T> inline constexpr bool isSchema = std::is_base_of<JsonSchema, T>::value;

// The other object as a C when it is one or derived from one, else null. The
// exact class is tried first: most objects compared or copied are of the same
// class, and that test is much cheaper than a dynamic_cast.
template <class C> const C* asClass(const JsonSchema& other)
{
    if (typeid(other) == typeid(C)) return static_cast<const C*>(&other);
    return dynamic_cast<const C*>(&other);
}

// A deep copy: schema objects keep their dynamic class.
template <class T> T* copyOwned(const T& value)
{
    if constexpr (isSchema<T>)
        return static_cast<T*>(value.clone());
    else
        return new T(value);
}

// Optional owned member given a value: assigned into the existing object, or a
// copy is allocated when absent.
template <class T> void assignOwned(T*& owned, const T& value)
{
    if (owned == &value) return;
    if (owned)
        *owned = value;
    else
        owned = copyOwned(value);
}

template <class T> void deleteOwned(T*& owned)
{
    delete owned;
    owned = nullptr;
}

// Two optional owned members are equal when both are absent, or both present
// and equal (schema objects by equals).
template <class T> bool equalsOwned(const T* a, const T* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    if constexpr (isSchema<T>)
        return a->equals(*b);
    else
        return *a == *b;
}

// The optional owned member form (text, JSON value, fragment): a pointer that is
// null when absent. Copies are deep; copy-assignment replaces the object by a
// copy of the other's (so a fragment takes the other's dynamic class).
template <class T> class KEST_API Owned {
public:
    Owned() = default;
    explicit Owned(T* owned) : _p(owned) {}
    Owned(const Owned& other) : _p(other._p ? copyOwned(*other._p) : nullptr) {}
    Owned(Owned&& other) noexcept : _p(other._p) { other._p = nullptr; }
    ~Owned() { delete _p; }
    Owned& operator=(const Owned& other)
    {
        if (this != &other) reset(other._p ? copyOwned(*other._p) : nullptr);
        return *this;
    }
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other) {
            delete _p;
            _p = other._p;
            other._p = nullptr;
        }
        return *this;
    }

    bool has() const { return _p != nullptr; }
    explicit operator bool() const { return _p != nullptr; }
    T* get() { return _p; }
    const T* get() const { return _p; }
    T& operator*() { return *_p; }
    const T& operator*() const { return *_p; }
    T* operator->() { return _p; }
    const T* operator->() const { return _p; }

    // Assigned into the existing object, or a copy is made when absent.
    void set(const T& value) { assignOwned(_p, value); }
    // Takes ownership; the previous object is deleted.
    void reset(T* owned = nullptr)
    {
        if (owned == _p) return;
        delete _p;
        _p = owned;
    }
    void clear() { deleteOwned(_p); }
    T* release()
    {
        T* p = _p;
        _p = nullptr;
        return p;
    }
    // The object, default-constructed first when absent.
    T& ensure()
    {
        if (!_p) _p = new T();
        return *_p;
    }

    bool operator==(const Owned& other) const { return equalsOwned(_p, other._p); }
    bool operator!=(const Owned& other) const { return !equalsOwned(_p, other._p); }

private:
    T* _p = nullptr;
};

// The group form: members that most objects leave absent, kept together in one
// object G that is made when one of them first takes another value than G's own
// defaults. Until then each member reads as in a default-made G, shared by all.
// Copies are deep. The member tables name each member of a group (grouped, in
// kest/base/JsonMember.h), so the JSON and the members' order do not change.
//
// A G whose members read as cleared differ from its defaults (an absent poll rate
// of -1 that a read without it leaves 0) supplies them as `static G cleared()`:
// a group not made then reads as either. Every member of such a G is rewritten
// by each read and each copy of its class (rules that clear what is absent, no
// NoCopy or CopyIfPresent), so a group that turns to the cleared defaults at its
// first member ends with all of them so.
template <class G> class Group {
public:
    Group() = default;
    Group(const Group& other) : _p(other.made() ? new G(*other._p) : other._p) {}
    Group(Group&& other) noexcept : _p(other._p) { other._p = nullptr; }
    ~Group() { release(); }
    Group& operator=(const Group& other)
    {
        if (this != &other) {
            G* copy = other.made() ? new G(*other._p) : other._p;
            release();
            _p = copy;
        }
        return *this;
    }
    Group& operator=(Group&& other) noexcept
    {
        if (this != &other) {
            release();
            _p = other._p;
            other._p = nullptr;
        }
        return *this;
    }

    bool made() const { return _p != nullptr && _p != clearedMark(); }
    // Neither made, and both read as the same defaults.
    bool sameDefaults(const Group& other) const { return !made() && _p == other._p; }
    // Not made, and reads as the cleared defaults.
    bool readsCleared() const { return _p == clearedMark(); }
    // Not made any more: reads as the cleared defaults.
    void readAsCleared()
    {
        static_assert(hasCleared, "a group without cleared defaults");
        release();
        _p = clearedMark();
    }
    const G& get() const
    {
        if (_p == nullptr) return none();
        if (_p == clearedMark()) return clearedDefaults();
        return *_p;
    }
    // The group, made first (from the defaults it reads as) when it is not.
    G& changeable()
    {
        if (!made()) _p = new G(get());
        return *_p;
    }
    // The member takes the value in a pass that sets every member (a read, a copy):
    // in place when the group is made, else the group is made only for a value that
    // differs from the defaults it reads as and from the cleared ones.
    template <class F> void settle(F G::*field, F&& value)
    {
        if (made() || !(get().*field == value)) {
            if constexpr (hasCleared) {
                if (!made() && clearedDefaults().*field == value) {
                    _p = clearedMark();
                    return;
                }
            }
            changeable().*field = std::move(value);
        }
    }
    // The member alone cleared: the group is made unless the defaults it reads
    // as hold the member cleared already.
    template <class F> void clear(F G::*field)
    {
        if (!made()) {
            F cleared(get().*field);
            cleared.clear();
            if (get().*field == cleared) return;
        }
        (changeable().*field).clear();
    }

    // The members as a default-made G holds them.
    static const G& none()
    {
        static const G defaults;
        return defaults;
    }

private:
    template <class T, class = void> struct HasCleared : std::false_type {};
    template <class T> struct HasCleared<T, std::void_t<decltype(T::cleared())>> : std::true_type {};

public:
    // Whether a group not made may read as the cleared defaults.
    static constexpr bool hasCleared = HasCleared<G>::value;

private:

    static const G& clearedDefaults()
    {
        if constexpr (hasCleared) {
            static const G defaults = G::cleared();
            return defaults;
        } else {
            return none();
        }
    }
    // A mark, never an object: the defaults are the library's and the caller's
    // copies alike, so no address of theirs can tell the state.
    static G* clearedMark() { return reinterpret_cast<G*>(alignof(G)); }
    void release()
    {
        if (made()) delete _p;
        _p = nullptr;
    }

    // Null: the defaults; the cleared mark: the cleared defaults; else the group made.
    G* _p = nullptr;
};

// The optional scalar form (number, flag, enumeration): the value and a presence
// flag. The constructed value may differ from 0 while absent; clear gives 0.
// Equality compares value and flag as stored.
template <class T> class KEST_API Opt {
public:
    constexpr Opt() : _value(), _present(false) {}
    constexpr explicit Opt(T absentValue) : _value(absentValue), _present(false) {}

    bool has() const { return _present; }
    T get() const { return _value; }
    void set(T value)
    {
        _value = value;
        _present = true;
    }
    void clear()
    {
        _value = T();
        _present = false;
    }

    bool operator==(const Opt& other) const { return _present == other._present && _value == other._value; }
    bool operator!=(const Opt& other) const { return !(*this == other); }

    // Equality where the value an absent member holds does not count: both
    // absent, or both present with equal values (a NaN value is never equal).
    bool samePresent(const Opt& other) const
    {
        return _present == other._present && (!_present || _value == other._value);
    }
    // The other's value when present, else cleared (0, absent).
    void assignPresent(const Opt& other)
    {
        if (other._present)
            set(other._value);
        else
            clear();
    }

private:
    T _value;
    bool _present;
};

} // namespace base
} // namespace kest
