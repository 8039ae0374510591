#pragma once

// Member tables of schema classes. A class names each member once, with its key
// and its rule, in the order of its key table; reading, writing, comparing and
// copying are visitors over that one table:
//
//   template <class V> void Channel::Meta::members(V& v)
//   {
//       v(K::str_handle, &Meta::_handle, Lenient, -1);          // plain, default -1
//       v(K::str_driver, &Meta::_driver, Lenient);              // Owned<std::string>
//       v(K::str_retryCount, &Meta::_retryCount, Lenient);      // Opt<uint32_t>
//       v(K::str_mode, &Meta::_mode, Lenient, texts(toMode, toString), M_RepeatingDisabled);
//   }
//   KEST_SCHEMA_MEMBER_OPS(Channel::Meta) // assign, equals, toJson, fromJson, listMembers
//
// A class derived from another schema class with a table names that class as
// its MembersBase (KEST_SCHEMA_MEMBERS): the base part is read, written,
// compared and copied first. The key wholeValue stands for the whole JSON
// value: a class such as an address is one value, not an object of members.
//
// The rule says how a member treats what it finds when reading:
//
//   rule            absent or JSON null            another JSON kind
//   Strict          cleared / default              read ends (false, no fault text)
//   StrictKeep      kept                           read ends
//   Lenient         cleared / default              as absent: cleared / default
//   LenientKeep     kept                           as absent: kept
//   Converting      cleared / default              converted by the value's own reading
//   ConvertingKeep  kept                           converted
//   Required        read ends                      read ends
//   Always          read as JSON null              converted
//
// "Cleared" is: an Owned member deleted, an Opt member 0 and absent, a plain member
// its default (0, false, empty text, or the default given), a fragment held by
// value emptied (its clear). The kinds a field accepts follow from its type:
// bool a boolean; integers an integer (JT_Integer only); float and double an
// integer or a number; text and enumerations a string; a fragment an object (a
// TJsonArray an array); a JSON value anything, and for an Owned<json::Value> a
// present null is a value too (only a missing member is absent). "Converted"
// means the value's typed reading (asString, asInt32, ... with their warnings),
// and for a fragment: its own fromJson reads whatever was found.
// Owned fragments are read into a fresh object that replaces the old one.
//
// Writing: plain members always, Owned and Opt members only when present,
// enumerations by their text, fragments write themselves into the member.
// Comparing and copying: Owned members deeply (both absent, or both present and
// equal; an owned text or JSON value is copied into the one held, an owned
// fragment is replaced by a copy of the other's, so it takes the other's class),
// Opt members as stored (value and flag), fragments by their own equals and
// assign. Exceptions are flags added to the rule (Lenient | NoEqual):
//
//   NoEqual         left out of equals
//   NoCopy          left out of assign (the class's own value stays)
//   CopyIfPresent   assign takes only a present member; an absent one keeps ours
//   PresentOnly     Opt: only a present value counts (equals ignores the value an
//                   absent member holds; assign copies an absent one as cleared)
//   InPlace         Owned fragment: read and assigned into the object already
//                   held (created when absent), so references to it stay valid
//   ReadOnce        Owned: not read while one is held; the first data win
//   OmitEmpty       container written only when it has entries
//   OmitDefault     written only when it differs from its default
//   NullWhenAbsent  Owned: written as JSON null when absent
//
// Members that most objects leave absent may share one Group, made when one of
// them first differs from the group's defaults; the table names each of them as
// grouped(&Class::_group, &Group::member) in place of &Class::_member, with its
// rule as before. Reading, writing, comparing and copying see the group's
// defaults while it is not made, so the JSON is the same either way.
//
// A member that needs more (a range check, a class chosen by the JSON kind) adds
// hook<H>, where H supplies any of
//   template <class M> static bool read(M& m)   // m.found, m.field, m.stack, m.self;
//                                               // m.byRule() is the table's read
//   template <class M> static void write(M& m)  // m.member(), m.field, m.self; m.byRule()
//   static bool equal(const F& a, const F& b)
//   static void copy(F& field, const F& from)
// and the rule serves for the rest. On a rule break a read hook calls
// m.stack.setFault(text) and returns false; the key stays on the path.

#include "kest/base/JsonSchema.h"
#include "kest/base/KestApi.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The visitors' steps are folded into each class's table, as the member lists
// written by hand were.
#define KEST_MEMBER_INLINE __attribute__((always_inline)) inline

namespace kest {
namespace base {

// What a member does when it is absent or null, when it has another kind, and
// the flags of its exceptions (see above).
struct JsonRule {
    enum Absent : uint8_t { Clear, Keep, Stop, Pass };
    enum Other : uint8_t { End, AsAbsent, Convert };
    Absent absent;
    Other other;
    uint16_t flags = 0;

    constexpr bool has(uint16_t flag) const { return (flags & flag) != 0; }
};

namespace member {

constexpr JsonRule Strict{JsonRule::Clear, JsonRule::End};
constexpr JsonRule StrictKeep{JsonRule::Keep, JsonRule::End};
constexpr JsonRule Lenient{JsonRule::Clear, JsonRule::AsAbsent};
constexpr JsonRule LenientKeep{JsonRule::Keep, JsonRule::AsAbsent};
constexpr JsonRule Converting{JsonRule::Clear, JsonRule::Convert};
constexpr JsonRule ConvertingKeep{JsonRule::Keep, JsonRule::Convert};
constexpr JsonRule Required{JsonRule::Stop, JsonRule::End};
constexpr JsonRule Always{JsonRule::Pass, JsonRule::Convert};

enum Flag : uint16_t {
    NoEqual = 1u << 0,
    NoCopy = 1u << 1,
    CopyIfPresent = 1u << 2,
    PresentOnly = 1u << 3,
    InPlace = 1u << 4,
    ReadOnce = 1u << 5,
    OmitEmpty = 1u << 6,
    OmitDefault = 1u << 7,
    NullWhenAbsent = 1u << 8,
};

constexpr JsonRule operator|(JsonRule rule, Flag flag)
{
    rule.flags = static_cast<uint16_t>(rule.flags | flag);
    return rule;
}

// The text conversions of an enumeration member.
template <class E> struct EnumTexts {
    E (*from)(const std::string&);
    const std::string& (*to)(E);
};
template <class T> struct Id {
    using type = T;
};
template <class E>
constexpr EnumTexts<E> texts(E (*from)(const std::string&), const std::string& (*to)(typename Id<E>::type))
{
    return EnumTexts<E>{from, to};
}

// The key of a member that stands for the whole JSON value.
struct WholeValue {};
inline constexpr WholeValue wholeValue{};

// A member written by hand in part (see above).
template <class H> struct Hook {};
template <class H> inline constexpr Hook<H> hook{};

// A member kept in a Group of the class (see JsonSchema.h), named in the table as
// grouped(&Class::_group, &Group::member).
template <class B, class G, class F> struct InGroup {
    Group<G> B::*group;
    F G::*field;
};
template <class B, class G, class F> constexpr InGroup<B, G, F> grouped(Group<G> B::*group, F G::*field)
{
    return InGroup<B, G, F>{group, field};
}

} // namespace member

namespace detail {

template <class T> struct IsOwned : std::false_type {};
template <class T> struct IsOwned<Owned<T>> : std::true_type {};
template <class T> struct IsOpt : std::false_type {};
template <class T> struct IsOpt<Opt<T>> : std::true_type {};

// The value type of a member: T for Owned<T> and Opt<T>, else the field's own.
template <class F> struct ValueOf {
    using type = F;
};
template <class T> struct ValueOf<Owned<T>> {
    using type = T;
};
template <class T> struct ValueOf<Opt<T>> {
    using type = T;
};

struct NoTexts {};
template <class V>
using TextsOf = typename std::conditional<std::is_enum<V>::value, member::EnumTexts<V>, NoTexts>::type;

struct NoHook {};
template <class... A> struct HookOf {
    using type = NoHook;
};
template <class H, class... A> struct HookOf<member::Hook<H>, A...> {
    using type = H;
};
template <class X, class... A> struct HookOf<X, A...> : HookOf<A...> {};

template <class T, class = void> struct HasClear : std::false_type {};
template <class T> struct HasClear<T, std::void_t<decltype(std::declval<T&>().clear())>> : std::true_type {};
template <class T, class = void> struct HasEmpty : std::false_type {};
template <class T> struct HasEmpty<T, std::void_t<decltype(std::declval<const T&>().empty())>> : std::true_type {};

template <class H, class M, class = void> struct HasRead : std::false_type {};
template <class H, class M>
struct HasRead<H, M, std::void_t<decltype(H::read(std::declval<M&>()))>> : std::true_type {};
template <class H, class M, class = void> struct HasWrite : std::false_type {};
template <class H, class M>
struct HasWrite<H, M, std::void_t<decltype(H::write(std::declval<M&>()))>> : std::true_type {};
template <class H, class F, class = void> struct HasEqual : std::false_type {};
template <class H, class F>
struct HasEqual<H, F, std::void_t<decltype(H::equal(std::declval<const F&>(), std::declval<const F&>()))>>
    : std::true_type {};
template <class H, class F, class = void> struct HasCopy : std::false_type {};
template <class H, class F>
struct HasCopy<H, F, std::void_t<decltype(H::copy(std::declval<F&>(), std::declval<const F&>()))>>
    : std::true_type {};

template <class T, class = void> struct SchemaKind {
    static constexpr json::JsonType value = json::JT_Object;
};
template <class T> struct SchemaKind<T, std::void_t<decltype(T::sJsonKind)>> {
    static constexpr json::JsonType value = T::sJsonKind;
};

} // namespace detail

// One member of a table as the visitors see it: the rule, the default and the
// enumeration texts (V is the member's value type).
template <class V> struct MemberInfo {
    JsonRule rule;
    const V* dflt = nullptr;
    detail::TextsOf<V> texts{};
};

namespace detail {

template <class V, class H> void addExtra(MemberInfo<V>&, const member::Hook<H>&) {}
template <class V> void addExtra(MemberInfo<V>& info, const member::EnumTexts<V>& texts) { info.texts = texts; }
template <class V, class D> void addExtra(MemberInfo<V>& info, const D& dflt)
{
    static_assert(std::is_same<D, V>::value, "a member's default has the member's own type");
    info.dflt = &dflt;
}

template <class F, class... A> MemberInfo<typename ValueOf<F>::type> makeInfo(JsonRule rule, const A&... extras)
{
    using V = typename ValueOf<F>::type;
    static_assert(!std::is_enum<V>::value || (std::is_same<A, member::EnumTexts<V>>::value || ...),
                  "an enumeration member needs its texts");
    MemberInfo<V> info{rule};
    (addExtra(info, extras), ...);
    return info;
}

} // namespace detail

// Reads members of one source on one parsing stack.
class KEST_API MemberReader {
public:
    MemberReader(const json::Value& source, JsonParsingStack& stack) : _source(source), _stack(stack) {}

    static constexpr JsonRule Strict = member::Strict;
    static constexpr JsonRule StrictKeep = member::StrictKeep;
    static constexpr JsonRule Lenient = member::Lenient;
    static constexpr JsonRule LenientKeep = member::LenientKeep;
    static constexpr JsonRule Converting = member::Converting;
    static constexpr JsonRule ConvertingKeep = member::ConvertingKeep;
    static constexpr JsonRule Required = member::Required;
    static constexpr JsonRule Always = member::Always;

    template <class T> using Id = member::Id<T>;
    template <class E> using FromText = E (*)(const std::string&);

#define KEST_JSON_RULE_METHODS(name, rule)                                                               \
    template <class F> bool name(const std::string& key, F& field) { return member(key, field, rule); } \
    template <class F> bool name(const std::string& key, F& field, const typename Id<F>::type& dflt)    \
    {                                                                                                    \
        return member(key, field, rule, dflt);                                                           \
    }                                                                                                    \
    template <class E>                                                                                   \
    bool name(const std::string& key, E& field, FromText<E> fromText, typename Id<E>::type dflt)         \
    {                                                                                                    \
        return memberEnum(key, field, rule, fromText, dflt);                                             \
    }                                                                                                    \
    template <class E> bool name(const std::string& key, Opt<E>& field, FromText<E> fromText)            \
    {                                                                                                    \
        return memberEnum(key, field, rule, fromText);                                                   \
    }

    KEST_JSON_RULE_METHODS(strict, Strict)
    KEST_JSON_RULE_METHODS(strictKeep, StrictKeep)
    KEST_JSON_RULE_METHODS(lenient, Lenient)
    KEST_JSON_RULE_METHODS(lenientKeep, LenientKeep)
    KEST_JSON_RULE_METHODS(convert, Converting)
    KEST_JSON_RULE_METHODS(convertKeep, ConvertingKeep)
    KEST_JSON_RULE_METHODS(required, Required)
    KEST_JSON_RULE_METHODS(always, Always)
#undef KEST_JSON_RULE_METHODS

    // Any member form with an explicit rule.
    template <class F> bool member(const std::string& key, F& field, JsonRule rule)
    {
        return read(key, field, detail::makeInfo<F>(rule));
    }
    template <class F> bool member(const std::string& key, F& field, JsonRule rule, const typename Id<F>::type& dflt)
    {
        return read(key, field, detail::makeInfo<F>(rule, dflt));
    }
    template <class E> bool memberEnum(const std::string& key, E& field, JsonRule rule, FromText<E> fromText, E dflt)
    {
        MemberInfo<E> info{rule, &dflt, {fromText, nullptr}};
        return read(key, field, info);
    }
    template <class E> bool memberEnum(const std::string& key, Opt<E>& field, JsonRule rule, FromText<E> fromText)
    {
        MemberInfo<E> info{rule, nullptr, {fromText, nullptr}};
        return read(key, field, info);
    }

    // The member of that key, read by the given rule.
    template <class F, class V> bool read(const std::string& key, F& field, const MemberInfo<V>& info)
    {
        JsonMemberGuard guard(_source, _stack);
        return readValue(guard.get(key), field, info, _stack);
    }

    // What was found for a member, read into the field by its rule.
    template <class F, class V>
    static bool readValue(const json::Value& m, F& field, const MemberInfo<V>& info, JsonParsingStack& stack);

    const json::Value& getSource() const { return _source; }
    JsonParsingStack& getStack() { return _stack; }

    // The kinds a field type accepts as its own (see the table above).
    template <class T> static bool accepts(json::JsonType kind);
    // The value's typed reading for a scalar field type.
    template <class T> static T readAs(const json::Value& value);

private:
    enum Action { DoKeep, DoClear, DoStop, DoSet };
    static Action decide(JsonRule rule, bool absent, bool accepted)
    {
        if (!absent && accepted) return DoSet;
        if (!absent) {
            if (rule.other == JsonRule::End) return DoStop;
            if (rule.other == JsonRule::Convert) return DoSet;
        }
        switch (rule.absent) {
        case JsonRule::Keep: return DoKeep;
        case JsonRule::Clear: return DoClear;
        case JsonRule::Stop: return DoStop;
        case JsonRule::Pass: return DoSet;
        }
        return DoStop;
    }

    template <class V> static V scalarOf(const json::Value& m, const MemberInfo<V>& info)
    {
        if constexpr (std::is_enum<V>::value)
            return info.texts.from(m.asString());
        else
            return readAs<V>(m);
    }

    const json::Value& _source;
    JsonParsingStack& _stack;
};

// Writes members into one target.
class KEST_API MemberWriter {
public:
    // A null target becomes an empty object, so a class without members present
    // still writes {}.
    explicit MemberWriter(json::Value& target) : _target(target)
    {
        if (_target.isNull()) _target.switchType(json::JT_Object);
    }

    // Plain members are always written; Owned and Opt members only when present.
    // Fragments write themselves into the member.
    template <class T> void put(const std::string& key, const T& field);
    void put(const std::string& key, const char* text) { _target[key].setValue(std::string(text)); }
    template <class E> void put(const std::string& key, E value, const std::string& (*toText)(E))
    {
        _target[key].setValue(toText(value));
    }
    template <class E> void put(const std::string& key, const Opt<E>& value, const std::string& (*toText)(E))
    {
        if (value.has()) _target[key].setValue(toText(value.get()));
    }

    // The member, created as null when missing (for hand-written members).
    json::Value& member(const std::string& key) { return _target[key]; }
    json::Value& getTarget() { return _target; }

    // One value into its member: numbers, flags, texts, JSON values, fragments.
    template <class T> static void write(json::Value& member, const T& value);

    // The one rule for floats in JSON: the double of the float's shortest decimal
    // text, so 0.1f is written 0.1.
    static double toDouble(float value);
    static void setValue(json::Value& target, float value) { setDouble(target, toDouble(value)); }

private:
    static void setDouble(json::Value& target, double value);

    json::Value& _target;
};

// The keys of a class's table, its base's first, with the tables of the
// classes held in them (a plain or owned fragment, the entries of a map or an
// array): for tests and tools that walk the model.
class KEST_API MemberList {
public:
    struct Entry {
        std::string key;
        void (*nested)(MemberList&); // the member's own class's table, if it has one
        bool perEntry;               // nested describes each entry of a map or array
        JsonRule rule;
    };

    // The whole value's entry has the empty key.
    template <class Key, class B, class F, class... A>
    void operator()(const Key& key, F B::*, JsonRule rule, const A&...)
    {
        addMember<F>(key, rule);
    }
    template <class Key, class B, class G, class F, class... A>
    void operator()(const Key& key, const member::InGroup<B, G, F>&, JsonRule rule, const A&...)
    {
        addMember<F>(key, rule);
    }

    const std::vector<Entry>& entries() const { return _entries; }

private:
    template <class F, class Key> void addMember(const Key& key, JsonRule rule)
    {
        using T = typename detail::ValueOf<F>::type;
        const std::string* text = nullptr;
        if constexpr (!std::is_same<Key, member::WholeValue>::value) text = &key;
        if constexpr (HasList<T>::value)
            add(text, &T::listMembers, false, rule);
        else if constexpr (HasList<typename ElementOf<T>::type>::value)
            add(text, &ElementOf<T>::type::listMembers, true, rule);
        else
            add(text, nullptr, false, rule);
    }

    // A null key is the whole value's.
    void add(const std::string* key, void (*nested)(MemberList&), bool perEntry, JsonRule rule);

    template <class T, class = void> struct HasList : std::false_type {};
    template <class T> struct HasList<T, std::void_t<decltype(&T::listMembers)>> : std::true_type {};
    template <class T, class = void> struct ElementOf {
        using type = void;
    };
    template <class T> struct ElementOf<T, std::void_t<typename T::Element>> {
        using type = typename T::Element;
    };

    std::vector<Entry> _entries;
};

// What a read hook sees of its member.
template <class C, class F, class V> struct MemberRead {
    typedef V ValueType;
    C& self;
    F& field;
    const json::Value& found;
    JsonParsingStack& stack;
    const MemberInfo<V>& info;
    // The read the table's rule gives.
    bool byRule() const { return MemberReader::readValue(found, field, info, stack); }
};

// A read hook: a member of another kind than its own (neither absent nor null)
// is a fault with the given text; otherwise the rule reads it.
template <const std::string* Fault> struct FaultOnOtherKind {
    template <class M> static bool read(M& m)
    {
        if (!m.found.isNull() && !MemberReader::accepts<typename M::ValueType>(m.found.getType())) {
            m.stack.setFault(*Fault);
            return false;
        }
        return m.byRule();
    }
};

// A write hook of an owned member that is always written: the member is created
// as null when missing, and a present value writes itself into it (with
// onlyIntoNull, only into a member that is still null).
template <bool onlyIntoNull> struct IntoMember {
    template <class M> static void write(M& m)
    {
        json::Value& member = m.member();
        if (m.field && (!onlyIntoNull || member.isNull())) m.field->toJson(member);
    }
};

namespace detail {

// The member of that key, created as null when missing; the target itself for
// the whole value.
inline json::Value& memberOf(json::Value& target, const std::string& key) { return target[key]; }
inline json::Value& memberOf(json::Value& target, member::WholeValue) { return target; }

} // namespace detail

// What a write hook sees of its member.
template <class C, class F, class V, class Key> struct MemberWrite {
    const C& self;
    const F& field;
    json::Value& target;
    const Key& key;
    const MemberInfo<V>& info;
    // The member, created as null when missing (the target for the whole value).
    json::Value& member() const { return detail::memberOf(target, key); }
    // The write the table's rule gives.
    void byRule() const;
};

namespace detail {

template <class V, class T> KEST_MEMBER_INLINE void writeOne(json::Value& m, const T& value, const MemberInfo<V>& info)
{
    if constexpr (std::is_enum<T>::value)
        m.setValue(info.texts.to(value));
    else
        MemberWriter::write(m, value);
}

template <class Key, class F, class V>
KEST_MEMBER_INLINE void writeByRule(json::Value& target, const Key& key, const F& field, const MemberInfo<V>& info)
{
    const JsonRule rule = info.rule;
    if constexpr (IsOwned<F>::value) {
        if (field.has())
            writeOne(memberOf(target, key), *field, info);
        else if (rule.has(member::NullWhenAbsent))
            memberOf(target, key).clear();
    } else if constexpr (IsOpt<F>::value) {
        if (field.has()) writeOne(memberOf(target, key), field.get(), info);
    } else {
        if constexpr (HasEmpty<F>::value)
            if (rule.has(member::OmitEmpty) && field.empty()) return;
        if (rule.has(member::OmitDefault) && info.dflt && field == *info.dflt) return;
        if constexpr (isSchema<F>)
            field.F::toJson(memberOf(target, key)); // a member held by value is of exactly its declared class
        else
            writeOne(memberOf(target, key), field, info);
    }
}

template <class F> KEST_MEMBER_INLINE void copyByRule(F& to, const F& from, JsonRule rule)
{
    if (rule.has(member::NoCopy)) return;
    if constexpr (IsOwned<F>::value) {
        using T = typename ValueOf<F>::type;
        if (!from.has()) {
            if (!rule.has(member::CopyIfPresent)) to.clear();
        } else if constexpr (isSchema<T>) {
            // A copy takes the other's class, unless the object held is kept.
            if (rule.has(member::InPlace))
                to.set(*from);
            else
                to = from;
        } else {
            to.set(*from); // into the text or value already held
        }
    } else if constexpr (IsOpt<F>::value) {
        if (rule.has(member::CopyIfPresent) && !from.has()) return;
        if (rule.has(member::PresentOnly))
            to.assignPresent(from);
        else
            to = from;
    } else if constexpr (isSchema<F>) {
        to.F::assign(from);
    } else {
        to = from;
    }
}

template <class F> KEST_MEMBER_INLINE bool equalByRule(const F& a, const F& b, JsonRule rule)
{
    if (rule.has(member::NoEqual)) return true;
    if constexpr (IsOpt<F>::value)
        return rule.has(member::PresentOnly) ? a.samePresent(b) : a == b;
    else if constexpr (isSchema<F>)
        return a.F::equals(b);
    else
        return a == b;
}

} // namespace detail

template <class C, class F, class V, class Key> void MemberWrite<C, F, V, Key>::byRule() const
{
    detail::writeByRule(target, key, field, info);
}

// ---- the four visitors ----

template <class C> class MemberReadVisitor {
public:
    MemberReadVisitor(C& self, const json::Value& source, JsonParsingStack& stack)
        : _self(self), _source(source), _stack(stack)
    {
    }

    template <class Key, class B, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key& key, F B::*field, JsonRule rule, const A&... extras)
    {
        if (!_ok) return;
        read(key, _self.*field, rule, extras...);
    }

    // Into the group when it is made; else into a copy of the default, and the
    // group is made only for a value that differs from its defaults.
    template <class Key, class B, class G, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key& key, const member::InGroup<B, G, F>& in, JsonRule rule,
                                       const A&... extras)
    {
        if (!_ok) return;
        Group<G>& group = _self.*(in.group);
        if (group.made()) {
            read(key, group.changeable().*(in.field), rule, extras...);
            return;
        }
        F f(group.get().*(in.field));
        read(key, f, rule, extras...);
        group.settle(in.field, std::move(f));
    }

    bool ok() const { return _ok; }

private:
    template <class Key, class F, class... A>
    KEST_MEMBER_INLINE void read(const Key& key, F& f, JsonRule rule, const A&... extras)
    {
        if constexpr (detail::IsOwned<F>::value)
            if (rule.has(member::ReadOnce) && f.has()) return;
        const auto info = detail::makeInfo<F>(rule, extras...);
        using V = typename detail::ValueOf<F>::type;
        using H = typename detail::HookOf<A...>::type;
        using M = MemberRead<C, F, V>;
        if constexpr (std::is_same<Key, member::WholeValue>::value) {
            _ok = readFound<H, M>(_source, f, info);
        } else {
            // The key is on the path while the member is read. It is popped when
            // the member is done, unless the read failed with a fault (the path
            // then names the member) or an exception is unwinding (which skips
            // the pop), as JsonMemberGuard does.
            _stack.push(key);
            const json::Value* m = _source.findProperty(key);
            _ok = readFound<H, M>(m ? *m : json::Value::nullValue, f, info);
            if (_stack.isOk()) _stack.pop();
        }
    }

    template <class H, class M, class F, class S>
    KEST_MEMBER_INLINE bool readFound(const json::Value& found, F& f, const S& info)
    {
        if constexpr (detail::HasRead<H, M>::value) {
            M m{_self, f, found, _stack, info};
            return H::read(m);
        } else {
            return MemberReader::readValue(found, f, info, _stack);
        }
    }

    C& _self;
    const json::Value& _source;
    JsonParsingStack& _stack;
    bool _ok = true;
};

template <class C> class MemberWriteVisitor {
public:
    MemberWriteVisitor(const C& self, json::Value& target) : _self(self), _target(target) {}

    template <class Key, class B, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key& key, F B::*field, JsonRule rule, const A&... extras)
    {
        write(key, _self.*field, rule, extras...);
    }
    template <class Key, class B, class G, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key& key, const member::InGroup<B, G, F>& in, JsonRule rule,
                                       const A&... extras)
    {
        write(key, (_self.*(in.group)).get().*(in.field), rule, extras...);
    }

    // Whether a member stands for the whole value (then no object is forced).
    bool wroteWhole() const { return _whole; }

private:
    template <class Key, class F, class... A>
    KEST_MEMBER_INLINE void write(const Key& key, const F& f, JsonRule rule, const A&... extras)
    {
        if constexpr (std::is_same<Key, member::WholeValue>::value) _whole = true;
        const auto info = detail::makeInfo<F>(rule, extras...);
        using V = typename detail::ValueOf<F>::type;
        using H = typename detail::HookOf<A...>::type;
        using M = MemberWrite<C, F, V, Key>;
        if constexpr (detail::HasWrite<H, M>::value) {
            M m{_self, f, _target, key, info};
            H::write(m);
        } else {
            detail::writeByRule(_target, key, f, info);
        }
    }

    const C& _self;
    json::Value& _target;
    bool _whole = false;
};

template <class C> class MemberEqualVisitor {
public:
    MemberEqualVisitor(const C& self, const C& other) : _self(self), _other(other) {}

    template <class Key, class B, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key&, F B::*field, JsonRule rule, const A&...)
    {
        if (!_equal) return;
        compare<typename detail::HookOf<A...>::type>(_self.*field, _other.*field, rule);
    }
    // Two groups not made that read as the same defaults are equal.
    template <class Key, class B, class G, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key&, const member::InGroup<B, G, F>& in, JsonRule rule, const A&...)
    {
        const Group<G>& a = _self.*(in.group);
        const Group<G>& b = _other.*(in.group);
        if (!_equal || a.sameDefaults(b)) return;
        compare<typename detail::HookOf<A...>::type>(a.get().*(in.field), b.get().*(in.field), rule);
    }

    bool equal() const { return _equal; }

private:
    template <class H, class F> KEST_MEMBER_INLINE void compare(const F& a, const F& b, JsonRule rule)
    {
        if constexpr (detail::HasEqual<H, F>::value)
            _equal = rule.has(member::NoEqual) || H::equal(a, b);
        else
            _equal = detail::equalByRule(a, b, rule);
    }

    const C& _self;
    const C& _other;
    bool _equal = true;
};

template <class C> class MemberCopyVisitor {
public:
    MemberCopyVisitor(C& self, const C& other) : _self(self), _other(other) {}

    template <class Key, class B, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key&, F B::*field, JsonRule rule, const A&...)
    {
        copy<typename detail::HookOf<A...>::type>(_self.*field, _other.*field, rule);
    }
    // Into a group not made only what differs from its defaults.
    template <class Key, class B, class G, class F, class... A>
    KEST_MEMBER_INLINE void operator()(const Key&, const member::InGroup<B, G, F>& in, JsonRule rule, const A&...)
    {
        Group<G>& to = _self.*(in.group);
        const Group<G>& other = _other.*(in.group);
        if (!to.made() && !other.made()) {
            if constexpr (!Group<G>::hasCleared) {
                if (to.sameDefaults(other)) return;
            } else if (other.readsCleared()) {
                // Each member copies as its cleared value, and each is copied.
                to.readAsCleared();
                return;
            }
        }
        const F& from = other.get().*(in.field);
        if (to.made()) {
            copy<typename detail::HookOf<A...>::type>(to.changeable().*(in.field), from, rule);
            return;
        }
        F f(to.get().*(in.field));
        copy<typename detail::HookOf<A...>::type>(f, from, rule);
        to.settle(in.field, std::move(f));
    }

private:
    template <class H, class F> KEST_MEMBER_INLINE void copy(F& to, const F& from, JsonRule rule)
    {
        if constexpr (detail::HasCopy<H, F>::value) {
            if (!rule.has(member::NoCopy)) H::copy(to, from);
        } else {
            detail::copyByRule(to, from, rule);
        }
    }

    C& _self;
    const C& _other;
};

// ---- the four operations over a class's table ----

// Nothing when the other is this object; the base part from any object of the
// base class; the own members only from an object of this class.
template <class C> C& assignMembers(C& self, const JsonSchema& other)
{
    using B = typename C::MembersBase;
    if (&other == &self) return self;
    if constexpr (!std::is_same<B, JsonSchema>::value) self.B::assign(other);
    if (const C* o = asClass<C>(other)) {
        MemberCopyVisitor<C> v(self, *o);
        C::members(v);
    }
    return self;
}

template <class C> bool equalMembers(const C& self, const JsonSchema& other)
{
    using B = typename C::MembersBase;
    if (&other == &self) return true;
    const C* o = asClass<C>(other);
    if (!o) return false;
    if constexpr (!std::is_same<B, JsonSchema>::value)
        if (!self.B::equals(other)) return false;
    MemberEqualVisitor<C> v(self, *o);
    C::members(v);
    return v.equal();
}

template <class C> void writeMembers(const C& self, json::Value& target)
{
    using B = typename C::MembersBase;
    if constexpr (!std::is_same<B, JsonSchema>::value) self.B::toJson(target);
    MemberWriteVisitor<C> v(self, target);
    C::members(v);
    // A class without members present still writes {}.
    if (!v.wroteWhole() && target.isNull()) target.switchType(json::JT_Object);
}

template <class C> bool readMembers(C& self, const json::Value& source, JsonParsingStack& stack)
{
    using B = typename C::MembersBase;
    if constexpr (!std::is_same<B, JsonSchema>::value)
        if (!self.B::fromJson(source, stack)) return false;
    MemberReadVisitor<C> v(self, source, stack);
    C::members(v);
    return v.ok();
}

template <class C> void listMembers(MemberList& list)
{
    using B = typename C::MembersBase;
    if constexpr (!std::is_same<B, JsonSchema>::value) B::listMembers(list);
    C::members(list);
}

// ---- implementation ----

template <class T> bool MemberReader::accepts(json::JsonType kind)
{
    if constexpr (std::is_same<T, bool>::value)
        return kind == json::JT_Boolean;
    else if constexpr (std::is_integral<T>::value)
        return kind == json::JT_Integer;
    else if constexpr (std::is_floating_point<T>::value)
        return kind == json::JT_Integer || kind == json::JT_Number;
    else if constexpr (std::is_same<T, std::string>::value || std::is_enum<T>::value)
        return kind == json::JT_String;
    else if constexpr (std::is_same<T, json::Value>::value)
        return true;
    else if constexpr (isSchema<T>)
        return kind == detail::SchemaKind<T>::value;
    else
        static_assert(sizeof(T) == 0, "unsupported member type");
}

template <class T> T MemberReader::readAs(const json::Value& value)
{
    if constexpr (std::is_same<T, bool>::value)
        return value.asBool();
    else if constexpr (std::is_same<T, int8_t>::value)
        return value.asInt8();
    else if constexpr (std::is_same<T, uint8_t>::value)
        return value.asUint8();
    else if constexpr (std::is_same<T, int16_t>::value)
        return value.asInt16();
    else if constexpr (std::is_same<T, uint16_t>::value)
        return value.asUint16();
    else if constexpr (std::is_same<T, int32_t>::value)
        return value.asInt32();
    else if constexpr (std::is_same<T, uint32_t>::value)
        return value.asUint32();
    else if constexpr (std::is_integral<T>::value && std::is_signed<T>::value && sizeof(T) == 8)
        return static_cast<T>(value.asInt64());
    else if constexpr (std::is_integral<T>::value && std::is_unsigned<T>::value && sizeof(T) == 8)
        return static_cast<T>(value.asUint64());
    else if constexpr (std::is_same<T, float>::value)
        return value.asFloat();
    else if constexpr (std::is_same<T, double>::value)
        return value.asDouble();
    else if constexpr (std::is_same<T, std::string>::value)
        return value.asString();
    else
        static_assert(sizeof(T) == 0, "unsupported scalar member type");
}

template <class F, class V>
bool MemberReader::readValue(const json::Value& m, F& field, const MemberInfo<V>& info, JsonParsingStack& stack)
{
    const JsonRule rule = info.rule;
    if constexpr (detail::IsOwned<F>::value) {
        using T = V;
        const bool absent = std::is_same<T, json::Value>::value ? isAbsentMember(m) : m.isNull();
        switch (decide(rule, absent, !absent && accepts<T>(m.getType()))) {
        case DoKeep: return true;
        case DoClear: field.clear(); return true;
        case DoStop: return false;
        case DoSet: break;
        }
        if constexpr (isSchema<T>) {
            if (rule.has(member::InPlace)) return field.ensure().fromJson(m, stack);
            T* fresh = new T();
            field.reset(fresh);
            return fresh->fromJson(m, stack);
        } else if constexpr (std::is_same<T, json::Value>::value) {
            field.set(m);
            return true;
        } else if constexpr (std::is_same<T, std::string>::value) {
            field.set(m.asString()); // into the text already held: no temporary
            return true;
        } else {
            field.set(scalarOf(m, info));
            return true;
        }
    } else if constexpr (detail::IsOpt<F>::value) {
        switch (decide(rule, m.isNull(), accepts<V>(m.getType()))) {
        case DoKeep: return true;
        case DoClear: field.clear(); return true;
        case DoStop: return false;
        case DoSet: field.set(scalarOf(m, info)); return true;
        }
        return false;
    } else if constexpr (isSchema<F>) {
        switch (decide(rule, m.isNull(), accepts<F>(m.getType()))) {
        case DoKeep: return true;
        case DoClear:
            if constexpr (detail::HasClear<F>::value)
                field.clear();
            else
                field.F::assign(F());
            return true;
        case DoStop: return false;
        case DoSet: return field.F::fromJson(m, stack); // held by value: exactly its declared class
        }
        return false;
    } else if constexpr (std::is_same<F, json::Value>::value) {
        const bool absent = isAbsentMember(m);
        switch (decide(rule, absent, !absent)) {
        case DoKeep: return true;
        case DoClear:
            if (info.dflt)
                field = *info.dflt;
            else
                field.clear();
            return true;
        case DoStop: return false;
        case DoSet: field = m; return true;
        }
        return false;
    } else {
        switch (decide(rule, m.isNull(), accepts<F>(m.getType()))) {
        case DoKeep: return true;
        case DoClear:
            if constexpr (std::is_same<F, std::string>::value) {
                if (info.dflt)
                    field = *info.dflt;
                else
                    field.clear();
            } else {
                field = info.dflt ? *info.dflt : F();
            }
            return true;
        case DoStop: return false;
        case DoSet:
            // A text is copied into the buffer already held, without a temporary.
            if constexpr (std::is_same<F, std::string>::value)
                field = m.asString();
            else
                field = scalarOf(m, info);
            return true;
        }
        return false;
    }
}

template <class T> void MemberWriter::write(json::Value& member, const T& value)
{
    if constexpr (std::is_same<T, bool>::value)
        member.setValue(value);
    else if constexpr (std::is_integral<T>::value && std::is_unsigned<T>::value && sizeof(T) == 8)
        member.setValue(static_cast<uint64_t>(value));
    else if constexpr (std::is_integral<T>::value)
        member.setValue(static_cast<int64_t>(value));
    else if constexpr (std::is_same<T, float>::value)
        setValue(member, value);
    else if constexpr (std::is_same<T, double>::value)
        setDouble(member, value);
    else if constexpr (std::is_same<T, std::string>::value)
        member.setValue(value);
    else if constexpr (std::is_same<T, json::Value>::value)
        member = value;
    else if constexpr (isSchema<T>)
        value.toJson(member);
    else
        static_assert(sizeof(T) == 0, "unsupported member type (an enumeration needs its text conversion)");
}

template <class T> void MemberWriter::put(const std::string& key, const T& field)
{
    if constexpr (detail::IsOwned<T>::value) {
        if (field.has()) write(_target[key], *field);
    } else if constexpr (detail::IsOpt<T>::value) {
        if (field.has()) write(_target[key], field.get());
    } else {
        write(_target[key], field);
    }
}

} // namespace base
} // namespace kest

// Inside a .cpp, after the class's members table: the four operations and the
// member list over it.
#define KEST_SCHEMA_MEMBER_OPS(Class)                                                                  \
    Class& Class::assign(const kest::base::JsonSchema& other) { return kest::base::assignMembers(*this, other); } \
    bool Class::equals(const kest::base::JsonSchema& other) const                                     \
    {                                                                                                  \
        return kest::base::equalMembers(*this, other);                                                 \
    }                                                                                                  \
    void Class::toJson(kest::json::Value& target) const { kest::base::writeMembers(*this, target); }    \
    bool Class::fromJson(const kest::json::Value& source, kest::base::JsonParsingStack& stack)         \
    {                                                                                                  \
        return kest::base::readMembers(*this, source, stack);                                          \
    }                                                                                                  \
    KEST_SCHEMA_MEMBER_LIST(Class)

// The member list alone, for a class that writes one of the four operations itself.
#define KEST_SCHEMA_MEMBER_LIST(Class) \
    void Class::listMembers(kest::base::MemberList& list) { kest::base::listMembers<Class>(list); }
