#pragma once

// Member-by-member reading and writing of schema objects: one line per member,
// in the order of the class's key table.
//
//   bool Meta::fromJson(const json::Value& v, base::JsonParsingStack& s)
//   {
//       if (!Base::fromJson(v, s)) return false;
//       base::JsonReader r(v, s);
//       return r.strictKeep(K::str_id, _id)              // int32_t, kept when absent
//           && r.strict(K::str_description, _description) // Owned<std::string>
//           && r.convertKeep(K::str_tag, _tag)            // fragment held by value
//           && r.lenient(K::str_handle, _handle, -1)      // plain, default -1
//           && r.lenient(K::str_direction, _direction, toDirection, DIR_IN) // enum
//           && r.lenient(K::str_event, _event, toEvent)   // Opt<E_Event>
//           && r.lenient(K::str_lastUpdate, _lastUpdate);
//   }
//   void Meta::toJson(json::Value& t) const
//   {
//       Base::toJson(t);
//       base::JsonWriter w(t);
//       w.put(K::str_id, _id);                     // plain: always
//       w.put(K::str_description, _description);   // Owned / Opt: only when present
//       w.put(K::str_direction, _direction, toString); // enumeration by its text
//   }
//
// The rule method names how a member treats what it finds:
//
//   rule         absent or JSON null            another JSON kind
//   strict       cleared / default              read ends (false, no fault text)
//   strictKeep   kept                           read ends
//   lenient      cleared / default              as absent: cleared / default
//   lenientKeep  kept                           as absent: kept
//   convert      cleared / default              converted by the value's own reading
//   convertKeep  kept                           converted
//   required     read ends                      read ends
//   always       read as JSON null              converted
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
// A member that needs more (range checks, a class chosen by the JSON kind) is
// written by hand with a JsonMemberGuard: get(key), then on a rule break
// stack.setFault(text) and return false; the guard keeps the key on the path.

#include "kest/base/JsonSchema.h"
#include "kest/json/Value.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace kest {
namespace base {

// What a member does when it is absent or null, and when it has another kind.
struct JsonRule {
    enum Absent : uint8_t { Clear, Keep, Stop, Pass };
    enum Other : uint8_t { End, AsAbsent, Convert };
    Absent absent;
    Other other;
};

class JsonReader {
public:
    JsonReader(const json::Value& source, JsonParsingStack& stack) : _source(source), _stack(stack) {}

    static constexpr JsonRule Strict{JsonRule::Clear, JsonRule::End};
    static constexpr JsonRule StrictKeep{JsonRule::Keep, JsonRule::End};
    static constexpr JsonRule Lenient{JsonRule::Clear, JsonRule::AsAbsent};
    static constexpr JsonRule LenientKeep{JsonRule::Keep, JsonRule::AsAbsent};
    static constexpr JsonRule Converting{JsonRule::Clear, JsonRule::Convert};
    static constexpr JsonRule ConvertingKeep{JsonRule::Keep, JsonRule::Convert};
    static constexpr JsonRule Required{JsonRule::Stop, JsonRule::End};
    static constexpr JsonRule Always{JsonRule::Pass, JsonRule::Convert};

    template <class T> struct Id {
        using type = T;
    };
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
    template <class F> bool member(const std::string& key, F& field, JsonRule rule);
    template <class F> bool member(const std::string& key, F& field, JsonRule rule, const typename Id<F>::type& dflt);
    template <class E> bool memberEnum(const std::string& key, E& field, JsonRule rule, FromText<E> fromText, E dflt);
    template <class E> bool memberEnum(const std::string& key, Opt<E>& field, JsonRule rule, FromText<E> fromText);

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

    template <class T> struct IsOwned : std::false_type {};
    template <class T> struct IsOwned<Owned<T>> : std::true_type {};
    template <class T> struct IsOpt : std::false_type {};
    template <class T> struct IsOpt<Opt<T>> : std::true_type {};
    template <class T, class = void> struct HasClear : std::false_type {};
    template <class T> struct HasClear<T, std::void_t<decltype(std::declval<T&>().clear())>> : std::true_type {};
    template <class T, class = void> struct SchemaKind {
        static constexpr json::JsonType value = json::JT_Object;
    };
    template <class T> struct SchemaKind<T, std::void_t<decltype(T::sJsonKind)>> {
        static constexpr json::JsonType value = T::sJsonKind;
    };

    template <class F> bool read(const std::string& key, F& field, JsonRule rule, const F* dflt);

    const json::Value& _source;
    JsonParsingStack& _stack;
};

class JsonWriter {
public:
    // A null target becomes an empty object, so a class without members present
    // still writes {}.
    explicit JsonWriter(json::Value& target) : _target(target)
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

    // The one rule for floats in JSON: the double of the float's shortest decimal
    // text, so 0.1f is written 0.1.
    static double toDouble(float value);
    static void setValue(json::Value& target, float value) { setDouble(target, toDouble(value)); }

private:
    static void setDouble(json::Value& target, double value);
    template <class T> struct IsOwned : std::false_type {};
    template <class T> struct IsOwned<Owned<T>> : std::true_type {};
    template <class T> struct IsOpt : std::false_type {};
    template <class T> struct IsOpt<Opt<T>> : std::true_type {};

    template <class T> static void write(json::Value& member, const T& value);

    json::Value& _target;
};

// ---- implementation ----

template <class T> bool JsonReader::accepts(json::JsonType kind)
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
        return kind == SchemaKind<T>::value;
    else
        static_assert(sizeof(T) == 0, "unsupported member type");
}

template <class T> T JsonReader::readAs(const json::Value& value)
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

template <class F> bool JsonReader::member(const std::string& key, F& field, JsonRule rule)
{
    return read(key, field, rule, static_cast<const F*>(nullptr));
}

template <class F>
bool JsonReader::member(const std::string& key, F& field, JsonRule rule, const typename Id<F>::type& dflt)
{
    return read(key, field, rule, &dflt);
}

template <class F> bool JsonReader::read(const std::string& key, F& field, JsonRule rule, const F* dflt)
{
    JsonMemberGuard guard(_source, _stack);
    const json::Value& m = guard.get(key);

    if constexpr (IsOwned<F>::value) {
        using T = typename std::remove_reference<decltype(*field)>::type;
        const bool absent = std::is_same<T, json::Value>::value ? isAbsentMember(m) : m.isNull();
        switch (decide(rule, absent, !absent && accepts<T>(m.getType()))) {
        case DoKeep: return true;
        case DoClear: field.clear(); return true;
        case DoStop: return false;
        case DoSet: break;
        }
        if constexpr (isSchema<T>) {
            T* fresh = new T();
            field.reset(fresh);
            return fresh->fromJson(m, _stack);
        } else if constexpr (std::is_same<T, json::Value>::value) {
            field.set(m);
            return true;
        } else if constexpr (std::is_same<T, std::string>::value) {
            field.set(m.asString()); // into the text already held: no temporary
            return true;
        } else {
            field.set(readAs<T>(m));
            return true;
        }
    } else if constexpr (IsOpt<F>::value) {
        using T = decltype(field.get());
        static_assert(!std::is_enum<T>::value, "an enumeration member needs its text conversion");
        switch (decide(rule, m.isNull(), accepts<T>(m.getType()))) {
        case DoKeep: return true;
        case DoClear: field.clear(); return true;
        case DoStop: return false;
        case DoSet: field.set(readAs<T>(m)); return true;
        }
        return false;
    } else if constexpr (isSchema<F>) {
        switch (decide(rule, m.isNull(), accepts<F>(m.getType()))) {
        case DoKeep: return true;
        case DoClear:
            if constexpr (HasClear<F>::value)
                field.clear();
            else
                field.assign(F());
            return true;
        case DoStop: return false;
        case DoSet: return field.fromJson(m, _stack);
        }
        return false;
    } else if constexpr (std::is_same<F, json::Value>::value) {
        const bool absent = isAbsentMember(m);
        switch (decide(rule, absent, !absent)) {
        case DoKeep: return true;
        case DoClear:
            if (dflt)
                field = *dflt;
            else
                field.clear();
            return true;
        case DoStop: return false;
        case DoSet: field = m; return true;
        }
        return false;
    } else {
        static_assert(!std::is_enum<F>::value, "an enumeration member needs its text conversion");
        switch (decide(rule, m.isNull(), accepts<F>(m.getType()))) {
        case DoKeep: return true;
        case DoClear:
            if constexpr (std::is_same<F, std::string>::value) {
                if (dflt)
                    field = *dflt;
                else
                    field.clear();
            } else {
                field = dflt ? *dflt : F();
            }
            return true;
        case DoStop: return false;
        case DoSet:
            // A text is copied into the buffer already held, without a temporary.
            if constexpr (std::is_same<F, std::string>::value)
                field = m.asString();
            else
                field = readAs<F>(m);
            return true;
        }
        return false;
    }
}

template <class E>
bool JsonReader::memberEnum(const std::string& key, E& field, JsonRule rule, FromText<E> fromText, E dflt)
{
    JsonMemberGuard guard(_source, _stack);
    const json::Value& m = guard.get(key);
    switch (decide(rule, m.isNull(), m.getType() == json::JT_String)) {
    case DoKeep: return true;
    case DoClear: field = dflt; return true;
    case DoStop: return false;
    case DoSet: field = fromText(m.asString()); return true;
    }
    return false;
}

template <class E>
bool JsonReader::memberEnum(const std::string& key, Opt<E>& field, JsonRule rule, FromText<E> fromText)
{
    JsonMemberGuard guard(_source, _stack);
    const json::Value& m = guard.get(key);
    switch (decide(rule, m.isNull(), m.getType() == json::JT_String)) {
    case DoKeep: return true;
    case DoClear: field.clear(); return true;
    case DoStop: return false;
    case DoSet: field.set(fromText(m.asString())); return true;
    }
    return false;
}

template <class T> void JsonWriter::write(json::Value& member, const T& value)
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

template <class T> void JsonWriter::put(const std::string& key, const T& field)
{
    if constexpr (IsOwned<T>::value) {
        if (field.has()) write(_target[key], *field);
    } else if constexpr (IsOpt<T>::value) {
        if (field.has()) write(_target[key], field.get());
    } else {
        write(_target[key], field);
    }
}

} // namespace base
} // namespace kest
