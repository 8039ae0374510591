/*
 * Implements a tagged union for JSON data: the type tag says which union member is live, and
 * texts, buffers, arrays and maps are held by pointer and owned by the value. The non-const
 * payload accessors convert a value to the wanted kind and drop what it held, while their const
 * counterparts log a warning and return a shared empty object. Copy, release and equality recurse
 * to a fixed depth, then put deeper containers on a DeepWork list that the outermost call drains,
 * which bounds the stack they use. Ordering walks with an explicit stack instead. Code that
 * changes the payload must keep tag and union in step, since release trusts the tag to choose what
 * to free.
 */
#include "kest/json/Value.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/JsonWriter.h"
#include "kest/util/BinaryUtils.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

namespace kest {
namespace json {

using base::Buffer;
using base::Logger;
// Payload objects come from the node pool, like the elements and members.
using base::NodePool;

// Const lookups that miss return a reference to this object, so their result alone can't tell a
// missing entry from a stored null. Use findProperty or hasProperty where that matters.
const Value Value::nullValue;

const char* toString(JsonType type)
{
    switch (type) {
    case JT_Null: return "JT_Null";
    case JT_Boolean: return "JT_Boolean";
    case JT_Integer: return "JT_Integer";
    case JT_Number: return "JT_Number";
    case JT_String: return "JT_String";
    case JT_Array: return "JT_Array";
    case JT_Object: return "JT_Object";
    case JT_Buffer: return "JT_Buffer";
    }
    // Reached only for a tag outside the enumerators above, so a log line still gets a printable
    // name.
    return "(undefined)";
}

namespace {

// The fallbacks are function-local statics: built on first use and kept until program exit, so the
// const accessors can return them by reference.
const std::string& emptyString()
{
    static const std::string empty;
    return empty;
}
const Buffer& emptyBuffer()
{
    static const Buffer empty;
    return empty;
}
const Value::Array& emptyArray()
{
    static const Value::Array empty;
    return empty;
}
const Value::PropertyMap& emptyMap()
{
    static const Value::PropertyMap empty;
    return empty;
}

// The value's text for a log line: bounded and with secrets masked.
std::string logText(const Value& v)
{
    // The whole tree is turned into text before it is shortened, so the callers test the log level
    // first.
    return base::LogText::excerpt(v.stringify(0), 128);
}

// Reads a value as the integer type T, using whichever of the two payload arguments matches the
// tag. Integers wrap and numbers saturate: as unsigned char, the integer 300 gives 44, while the
// number 300.7 gives 255. Both cases log a warning.
template <class T>
T readIntegral(const Value& v, int64_t integer, double number)
{
    switch (v.getType()) {
    case JT_Null: return 0;
    case JT_Boolean: return v.asBool() ? 1 : 0;
    case JT_Integer: {
        // The range tests only log; the result is wrapped either way. For a 64-bit unsigned T the
        // sign is the sole test, because a non-negative int64_t always fits. Reading -1 as
        // uint32_t logs both warnings and gives 4294967295.
        if constexpr (std::is_unsigned<T>::value) {
            if (integer < 0) {
                Logger::warning("[json] numeric negative overflow: %lld\n", static_cast<long long>(integer));
                Logger::warning("[json] accessing negative value as unsigned: %lld\n",
                                static_cast<long long>(integer));
            } else if constexpr (sizeof(T) < sizeof(uint64_t)) {
                if (static_cast<uint64_t>(integer) > std::numeric_limits<T>::max())
                    Logger::warning("[json] numeric overflow: %lld\n", static_cast<long long>(integer));
            }
        } else if constexpr (sizeof(T) < sizeof(int64_t)) {
            if (integer > std::numeric_limits<T>::max())
                Logger::warning("[json] numeric overflow: %lld\n", static_cast<long long>(integer));
            else if (integer < std::numeric_limits<T>::min())
                Logger::warning("[json] numeric negative overflow: %lld\n", static_cast<long long>(integer));
        }
        // Low-order bits in the target width.
        return static_cast<T>(static_cast<uint64_t>(integer));
    }
    case JT_Number: {
        Logger::warning("[json] accessing number as integral: %f\n", number);
        // Saturate: a conversion outside the target range would be undefined.
        if (std::isnan(number)) return 0;
        // Truncating before the range tests keeps fractions near the edges in range: -0.5 read as
        // unsigned becomes zero instead of counting as negative, and 255.9 fits unsigned char as
        // 255.
        const double t = std::trunc(number);
        // digits leaves out the sign bit, so this is the first power of two above the range: 256
        // for unsigned char, 128 for signed char. It is exact as a double even for 64-bit types,
        // whose maximum is not. For signed types -limit is itself a valid value, hence the strict
        // comparison on the lower side.
        const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (t >= limit) return std::numeric_limits<T>::max();
        if (std::is_unsigned<T>::value ? t < 0 : t < -limit) return std::numeric_limits<T>::min();
        return static_cast<T>(t);
    }
    default:
        // Texts are not parsed: a JT_String holding 42 reads as 0.
        Logger::warning("[json] accessing %s as integral\n", toString(v.getType()));
        return 0;
    }
}

} // namespace

// ---- construction, copy, kind changes

Value::Value(JsonType type) : _type(JT_Null), _value{}
{
    init(type);
}

Value::Value(const char* text) : _type(JT_String), _value{}
{
    // A null pointer gives an empty JT_String, not a JT_Null.
    _value.s = text != nullptr ? NodePool::create<std::string>(text) : NodePool::create<std::string>();
}

Value::Value(const std::string& text) : _type(JT_String), _value{}
{
    _value.s = NodePool::create<std::string>(text);
}

Value::Value(std::string&& text) : _type(JT_String), _value{}
{
    _value.s = NodePool::create<std::string>(std::move(text));
}

Value::Value(std::string_view text) : _type(JT_String), _value{}
{
    _value.s = NodePool::create<std::string>(text);
}

Value::Value(const Buffer& buffer) : _type(JT_Buffer), _value{}
{
    _value.buf = NodePool::create<Buffer>(buffer);
}

// Levels that copy, equality and release go down by recursion before they put
// the rest aside: enough for every document, little stack on any thread.
constexpr int kRecursionLimit = 128;

// Subtrees left for the outermost call. The pointers in copies and comparisons are borrowed, so
// the trees they point into must stay in place until the lists are drained; releases owns the
// values moved into it.
struct Value::DeepWork {
    std::vector<std::pair<Value*, const Value*>> copies;
    std::vector<std::pair<const Value*, const Value*>> comparisons;
    std::vector<Value> releases;
};

// This value is JT_Null; other holds no array or object.
inline __attribute__((always_inline)) void Value::copyFlat(const Value& other)
{
    switch (other._type) {
    case JT_String: _value.s = NodePool::create<std::string>(*other._value.s); break;
    case JT_Buffer: _value.buf = NodePool::create<Buffer>(*other._value.buf); break;
    // The scalar kinds own nothing, so copying the union as a whole is enough.
    default: _value = other._value; break;
    }
    // The tag is set last: if an allocation above throws, this value is still JT_Null and owns
    // nothing.
    _type = other._type;
}

// The root has depth 0. A container found at depth 128 is queued with its still empty target, and
// its copy later starts again at depth 0.
inline __attribute__((always_inline)) void Value::copyChild(const Value& other, int depth, DeepWork& work)
{
    if (!other.isContainer())
        copyFlat(other);
    else if (depth >= kRecursionLimit)
        work.copies.emplace_back(this, &other);
    else
        copyAt(other, depth, work);
}

Value::Value(const Value& other) : _type(JT_Null), _value{}
{
    // Scalars, texts and buffers skip the work lists and the try block.
    if (!other.isContainer()) {
        copyFlat(other);
        return;
    }
    DeepWork work;
    try {
        copyAt(other, 0, work);
        while (!work.copies.empty()) {
            // Taken by value before the pop, because copyAt may add to the list and move its
            // storage.
            const auto next = work.copies.back();
            work.copies.pop_back();
            next.first->copyAt(*next.second, 0, work);
        }
    } catch (...) {
        // A constructor that throws runs no destructor: what was copied goes here.
        release();
        throw;
    }
}

// This value is JT_Null. Each container is in place before its content is
// copied, so what a failed allocation leaves is owned by the tree.
void Value::copyAt(const Value& other, int depth, DeepWork& work)
{
    switch (other._type) {
    case JT_Array: {
        const Array& from = *other._value.a;
        _value.a = NodePool::create<Array>();
        _type = JT_Array;
        Array& slots = *_value.a;
        // With the room reserved, the push_back calls below don't allocate, so a new element can't
        // be lost between its creation and its place in the array.
        slots.reserve(from.size());
        for (const Value* slot : from) {
            // An empty slot stays empty in the copy and is not turned into a stored null.
            if (slot == nullptr) {
                slots.push_back(nullptr);
                continue;
            }
            Value* element = new Value();
            slots.push_back(element);
            element->copyChild(*slot, depth + 1, work);
        }
        break;
    }
    case JT_Object:
        _value.o = NodePool::create<PropertyMap>();
        _type = JT_Object;
        // The callback sends members through copyChild, so that they count towards the same depth
        // limit as array elements.
        _value.o->insertCopiesWith(*other._value.o,
                                   [&](Value& to, const Value& from) { to.copyChild(from, depth + 1, work); });
        break;
    default: copyFlat(other); break;
    }
}

Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        // The source may live inside this value: copy it before releasing anything.
        Value copy(other);
        // If the copy above throws, this value is unchanged. After the swap the temporary holds
        // the old content and frees it.
        swap(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        // The source is emptied before the old tree goes, because it may be part of that tree, as
        // in v = std::move(v[0]).
        Value taken(std::move(other));
        swap(taken);
    }
    return *this;
}

// Exchanges tag and union together; payloads stay where they are, so this can't fail.
void Value::swap(Value& other) noexcept
{
    std::swap(_type, other._type);
    std::swap(_value, other._value);
}

// Frees the content and leaves JT_Null, so a second call does nothing. For containers it drains
// the list of subtrees that releaseAt put aside.
void Value::release() noexcept
{
    switch (_type) {
    case JT_String: NodePool::destroy(_value.s); break;
    case JT_Buffer: NodePool::destroy(_value.buf); break;
    case JT_Array:
    case JT_Object: {
        DeepWork work;
        releaseAt(0, work);
        while (!work.releases.empty()) {
            // Moved out and popped first, because releaseAt may append to the same list. Each
            // subtree starts again at depth 0.
            Value next(std::move(work.releases.back()));
            work.releases.pop_back();
            next.releaseAt(0, work);
        }
        // releaseAt has already reset the tag and the payload.
        return;
    }
    default: break;
    }
    _type = JT_Null;
    _value.i = 0;
}

// Leaves this value JT_Null, its content freed or put aside.
inline __attribute__((always_inline)) void Value::releaseChild(int depth, DeepWork& work) noexcept
{
    if (!isContainer() || depth < kRecursionLimit) {
        releaseAt(depth, work);
        return;
    }
    try {
        // The list takes over the content and this node stays behind empty, so the parent can free
        // the node at once.
        work.releases.emplace_back(std::move(*this));
    } catch (...) {
        // No room to put it aside: down by recursion after all.
        releaseAt(depth, work);
    }
}

// Frees this value's own payload at the given depth and resets it to JT_Null. Child containers go
// through releaseChild, which decides between recursion and the list.
void Value::releaseAt(int depth, DeepWork& work) noexcept
{
    switch (_type) {
    case JT_Object:
        // Scalars and texts go with their entries; only containers need the depth.
        _value.o->clearWith([&](Value& member) {
            if (member.isContainer()) member.releaseChild(depth + 1, work);
        });
        NodePool::destroy(_value.o);
        break;
    case JT_Array: {
        // Last element first, as a map frees its entries: pooled nodes come
        // back in the order they were taken.
        Array& slots = *_value.a;
        for (size_t i = slots.size(); i-- > 0;) {
            Value* slot = slots[i];
            // The loop runs downwards, so the slot before this one is visited next. The prefetch
            // is only a hint and doesn't affect the result.
            if (i > 0 && slots[i - 1] != nullptr) __builtin_prefetch(slots[i - 1]);
            // Nested containers are emptied before the delete. Otherwise the delete would start a
            // release of its own at depth 0, and the recursion limit would no longer hold.
            if (slot != nullptr && slot->isContainer()) slot->releaseChild(depth + 1, work);
            delete slot;
        }
        NodePool::destroy(_value.a);
        break;
    }
    case JT_String: NodePool::destroy(_value.s); break;
    case JT_Buffer: NodePool::destroy(_value.buf); break;
    default: break;
    }
    _type = JT_Null;
    _value.i = 0;
}

// Overwrites the union without freeing it, so the value must own nothing on entry; callers release
// first. The tag is set after the allocation, so a failure leaves JT_Null.
void Value::init(JsonType type)
{
    switch (type) {
    case JT_Null: break;
    case JT_Boolean: _value.b = false; break;
    case JT_Integer: _value.i = 0; break;
    case JT_Number: _value.d = 0.0; break;
    case JT_String: _value.s = NodePool::create<std::string>(); break;
    case JT_Array: _value.a = NodePool::create<Array>(); break;
    case JT_Object: _value.o = NodePool::create<PropertyMap>(); break;
    case JT_Buffer: _value.buf = NodePool::create<Buffer>(); break;
    default: Logger::error("[Content::init] unhandled enum %d\n", static_cast<int>(type)); break;
    }
    _type = type;
}

// Drops the content even if the kind stays the same, and logs nothing; ensureType keeps a value
// that already has the wanted kind.
void Value::switchType(JsonType type)
{
    release();
    init(type);
}

// Leaves JT_Null, not an empty container. To empty an array and keep its kind, use resize(0).
void Value::clear()
{
    release();
}

// A value of the wanted kind is left alone and a JT_Null is converted silently; anything else is
// logged and its content is lost. warningFormat must hold exactly one %s, which receives the name
// of the old kind.
void Value::ensureType(JsonType type, const char* warningFormat)
{
    if (_type == type) return;
    if (_type != JT_Null) Logger::warning(warningFormat, toString(_type));
    release();
    init(type);
}

// ---- setters

void Value::setValue(const std::string& text)
{
    // An existing string is assigned to in place, which avoids a new payload object.
    if (_type == JT_String) {
        *_value.s = text;
        return;
    }
    // Copied before the release, because text may belong to an element or member of this value. If
    // the allocation throws, the old content is kept.
    std::string* copy = NodePool::create<std::string>(text);
    release();
    _type = JT_String;
    _value.s = copy;
}

void Value::setValue(std::string&& text)
{
    if (_type == JT_String) {
        *_value.s = std::move(text);
        return;
    }
    std::string* copy = NodePool::create<std::string>(std::move(text));
    release();
    _type = JT_String;
    _value.s = copy;
}

void Value::setValue(const char* text)
{
    // The temporary string also covers a pointer into this value's own text, which is copied
    // before anything changes. A null pointer gives an empty string.
    setValue(text != nullptr ? std::string(text) : std::string());
}

void Value::setValue(const Buffer& buffer)
{
    if (_type == JT_Buffer) {
        *_value.buf = buffer;
        return;
    }
    // As with texts, the copy comes before the release, since the buffer may live inside this
    // value.
    Buffer* copy = NodePool::create<Buffer>(buffer);
    release();
    _type = JT_Buffer;
    _value.buf = copy;
}

void Value::setValue(bool value)
{
    // The release must come first: storing the bool overwrites the union and with it the pointer
    // to an owned payload.
    release();
    _type = JT_Boolean;
    _value.b = value;
}

// The types from signed char to long long fit the signed 64-bit storage, unsigned int included.
// The two wider unsigned types go through the overload that tests the range.
void Value::setValue(signed char value) { setInteger(value); }
void Value::setValue(unsigned char value) { setInteger(value); }
void Value::setValue(short value) { setInteger(value); }
void Value::setValue(unsigned short value) { setInteger(value); }
void Value::setValue(int value) { setInteger(value); }
void Value::setValue(unsigned int value) { setInteger(value); }
void Value::setValue(long value) { setInteger(value); }
void Value::setValue(long long value) { setInteger(value); }
void Value::setValue(unsigned long value) { setValue(static_cast<unsigned long long>(value)); }

void Value::setValue(unsigned long long value)
{
    const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
    if (value > limit)
        Logger::warning("[json] value too big: %llu (limit %lld)\n", value, static_cast<long long>(limit));
    // A value above the limit is stored with its bits unchanged: 18446744073709551615 becomes -1,
    // and asUint64 turns it back into the original number.
    setInteger(static_cast<int64_t>(value));
}

void Value::setValue(float value)
{
    // Through the shortest 7-digit text, so that 0.1f is stored as the double 0.1.
    char text[100];
    // Example: 0.1f widened to double is about 0.10000000149; with 7 digits it is written as 0.1,
    // which parses to the double nearest 0.1. Unlike printf and strtod, these functions ignore the
    // locale.
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                       std::chars_format::general, 7);
    // The plainly widened value is used if either conversion fails.
    double number = static_cast<double>(value);
    if (written.ec == std::errc()) {
        double parsed = 0.0;
        if (std::from_chars(text, written.ptr, parsed).ec == std::errc()) number = parsed;
    }
    setValue(number);
}

void Value::setValue(double value)
{
    release();
    _type = JT_Number;
    _value.d = value;
}

// ---- typed reads

bool Value::asBool() const
{
    switch (_type) {
    case JT_Null: return false;
    case JT_Boolean: return _value.b;
    case JT_Integer: return _value.i != 0;
    case JT_Number: return _value.d != 0.0;
    // Texts, buffers, arrays and objects count as true even when they are empty.
    default: return true;
    }
}

signed char Value::asInt8() const { return readIntegral<signed char>(*this, _value.i, _value.d); }
unsigned char Value::asUint8() const { return readIntegral<unsigned char>(*this, _value.i, _value.d); }
int16_t Value::asInt16() const { return readIntegral<int16_t>(*this, _value.i, _value.d); }
uint16_t Value::asUint16() const { return readIntegral<uint16_t>(*this, _value.i, _value.d); }
int32_t Value::asInt32() const { return readIntegral<int32_t>(*this, _value.i, _value.d); }
uint32_t Value::asUint32() const { return readIntegral<uint32_t>(*this, _value.i, _value.d); }
uint64_t Value::asUint64() const { return readIntegral<uint64_t>(*this, _value.i, _value.d); }

int64_t Value::asInt64() const
{
    if (_type == JT_Integer) return _value.i;  // the common case, without a range test
    return readIntegral<int64_t>(*this, _value.i, _value.d);
}

double Value::asDouble() const
{
    switch (_type) {
    case JT_Null: return 0.0;
    case JT_Boolean: return _value.b ? 1.0 : 0.0;
    // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    case JT_Integer: return static_cast<double>(_value.i);
    case JT_Number: return _value.d;
    default: Logger::warning("[json] accessing %s as number\n", toString(_type)); return 0.0;
    }
}

float Value::asFloat() const
{
    return static_cast<float>(asDouble());
}

// ---- payload access

std::string& Value::asString()
{
    // On a non-const value this is not a mere read: a JT_Integer 5 becomes an empty string and the
    // 5 is lost. Go through a const reference to look without converting.
    ensureType(JT_String, "[json] switching type %s -> JT_String\n");
    return *_value.s;
}

const std::string& Value::asString() const
{
    // The const overload leaves the value alone and does not format other kinds as text;
    // getPropertyAsString does that for members.
    if (_type == JT_String) return *_value.s;
    Logger::warning("[json] accessing %s as string\n", toString(_type));
    return emptyString();
}

Buffer& Value::asBuffer()
{
    ensureType(JT_Buffer, "[json] switching type %s -> JT_Buffer\n");
    return *_value.buf;
}

const Buffer& Value::asBuffer() const
{
    if (_type == JT_Buffer) return *_value.buf;
    Logger::warning("[json] accessing %s as buffer\n", toString(_type));
    return emptyBuffer();
}

Value::Array& Value::getArray()
{
    // The returned reference ends with this payload, so it must not be used after the value
    // changes kind or is cleared.
    ensureType(JT_Array, "[json] switching type %s -> JT_Array\n");
    return *_value.a;
}

const Value::Array& Value::getArray() const
{
    if (_type == JT_Array) return *_value.a;
    Logger::warning("[json] accessing array of %s\n", toString(_type));
    return emptyArray();
}

Value::PropertyMap& Value::getPropertyMap()
{
    ensureType(JT_Object, "[json] [getPropertyMap] switching type %s -> JT_Object\n");
    return *_value.o;
}

const Value::PropertyMap& Value::getPropertyMap() const
{
    if (_type == JT_Object) return *_value.o;
    Logger::warning("[json] accessing properties of %s\n", toString(_type));
    return emptyMap();
}

// ---- containers

Value& Value::operator[](std::string_view key)
{
    // The level is tested here to skip the call on this frequent path. The key is printed with an
    // explicit length because a string_view need not end in a null character.
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Value::operator []] '%.*s'\n", static_cast<int>(key.size()), key.data());
    if (_type != JT_Object) {
        if (_type != JT_Null) Logger::warning("[json] switching type %s -> %s\n", toString(_type), "JT_Object");
        release();
        init(JT_Object);
    }
    return (*_value.o)[key];
}

const Value& Value::operator[](std::string_view key) const
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Value::operator [] const] '%.*s'\n", static_cast<int>(key.size()), key.data());
    // The const lookup never inserts. A missing key is logged at debug level only, whereas using
    // another kind as an object is a warning.
    if (_type == JT_Object) {
        auto it = _value.o->find(key);
        if (it != _value.o->end()) return it->second;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[json] no property %.*s found in JT_Object\n", static_cast<int>(key.size()), key.data());
        return nullValue;
    }
    if (Logger::_logLevel >= Logger::WARN)
        Logger::warning("[json] using %s (%s) like a JT_Object\n", toString(_type), logText(*this).c_str());
    return nullValue;
}

Value& Value::operator[](size_t index)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[Value::operator []] ix=%ld\n", static_cast<long>(index));
    ensureType(JT_Array, "[json] switching type %s -> JT_Array\n");
    Array& slots = *_value.a;
    // Growing fills the gap with empty slots, not values: index 5 on an empty array makes six
    // slots, of which only the last gets a Value. Elements are separate allocations, so references
    // to them survive the growth.
    if (index >= slots.size()) slots.resize(index + 1, nullptr);
    // A reference to the slot itself, so the new element is stored in the array. If new throws,
    // the slot stays empty, which is a valid state.
    Value*& slot = slots[index];
    if (slot == nullptr) slot = new Value();
    return *slot;
}

const Value& Value::operator[](size_t index) const
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[Value::operator [] const] ix=%ld\n", static_cast<long>(index));
    if (_type == JT_Array) {
        const Array& slots = *_value.a;
        // An empty slot within bounds reads as null without a warning.
        if (index < slots.size()) return slots[index] != nullptr ? *slots[index] : nullValue;
        Logger::warning("[json] index %ld is out of bounds (array-size: %ld)\n", static_cast<long>(index),
                        static_cast<long>(slots.size()));
        return nullValue;
    }
    if (Logger::_logLevel >= Logger::WARN)
        Logger::warning("[json] using %s (%s) like a JT_Array\n", toString(_type), logText(*this).c_str());
    return nullValue;
}

Value& Value::append(const Value& value)
{
    // Copy first: the argument may live inside this value.
    std::unique_ptr<Value> element(new Value(value));
    ensureType(JT_Array, "[json] [append] switching type %s -> JT_Array\n");
    _value.a->push_back(element.get());
    // Ownership is given up only after push_back has succeeded; if that throws, the unique_ptr
    // frees the element.
    return *element.release();
}

Value& Value::append(Value&& value)
{
    std::unique_ptr<Value> element(new Value(std::move(value)));
    // Must follow the move above: changing the kind releases the old content, and value may be
    // part of it.
    ensureType(JT_Array, "[json] [append] switching type %s -> JT_Array\n");
    _value.a->push_back(element.get());
    return *element.release();
}

// Later elements move down by one: removing index 1 of three makes the third element index 1.
// Another kind or an index past the end returns false and changes nothing.
bool Value::remove(size_t index)
{
    if (_type != JT_Array) {
        if (_type != JT_Null) Logger::warning("[json] [remove] not an array (found: %s)\n", toString(_type));
        return false;
    }
    Array& slots = *_value.a;
    if (index >= slots.size()) return false;
    delete slots[index];
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void Value::resize(size_t count)
{
    ensureType(JT_Array, "[json] [resize] switching type %s -> JT_Array\n");
    Array& slots = *_value.a;
    // The array holds bare pointers, so cut elements must be deleted before the slots go:
    // resize(2) on five slots deletes 2 to 4. Growth adds empty slots.
    for (size_t i = count; i < slots.size(); ++i) delete slots[i];
    slots.resize(count, nullptr);
}

// Empty slots count towards an array's size. Texts and buffers give 0, whatever their length.
size_t Value::getSize() const
{
    if (_type == JT_Array) return _value.a->size();
    if (_type == JT_Object) return _value.o->size();
    return 0;
}

bool Value::hasProperty(std::string_view key) const
{
    return findProperty(key) != nullptr;
}

// The quiet lookup behind the other property readers: no conversion, no insertion and no log line.
// A member that holds null is found, so nullptr means that the key is absent or this is no object.
const Value* Value::findProperty(std::string_view key) const
{
    if (_type != JT_Object) return nullptr;
    auto it = _value.o->find(key);
    return it != _value.o->end() ? &it->second : nullptr;
}

const Value* Value::getProperty(std::string_view key) const
{
    return findProperty(key);
}

Value* Value::getProperty(std::string_view key)
{
    // The cast is valid because the member belongs to this object, which is non-const here.
    return const_cast<Value*>(findProperty(key));
}

bool Value::removeProperty(std::string_view key)
{
    if (_type != JT_Object) return false;
    return _value.o->erase(key) != 0;
}

std::string Value::getPropertyAsString(std::string_view key, const std::string& defaultValue) const
{
    const Value* member = findProperty(key);
    if (member == nullptr) return defaultValue;
    // A text is returned as it is; stringify would give its quoted JSON form. A member holding
    // null also counts as present, so it yields its JSON text and not defaultValue.
    if (member->_type == JT_String) return *member->_value.s;
    return member->stringify(0);
}

void Value::convertToBuffer()
{
    if (_type == JT_String) {
        Buffer bytes;
        // The text is the source of the bytes, so the new payload is complete before release frees
        // it.
        util::BinaryUtils::stringToBuffer(bytes, *_value.s, 0);
        Buffer* payload = NodePool::create<Buffer>(std::move(bytes));
        release();
        _type = JT_Buffer;
        _value.buf = payload;
        return;
    }
    // Other kinds have no conversion and end as an empty buffer; this includes a value that
    // already was a JT_Buffer.
    release();
    init(JT_Buffer);
}

// ---- comparisons

// Two values of one kind that hold no array or object.
inline __attribute__((always_inline)) bool Value::equalFlat(const Value& a, const Value& b)
{
    switch (a._type) {
    case JT_Null: return true;
    case JT_Boolean: return a._value.b == b._value.b;
    case JT_Integer: return a._value.i == b._value.i;
    case JT_Number: return a._value.d == b._value.d;
    case JT_String: return *a._value.s == *b._value.s;
    case JT_Buffer: return *a._value.buf == *b._value.buf;
    default: break;
    }
    Logger::error("[Value::operator==] unhandled enum %d\n", static_cast<int>(a._type));
    return false;
}

// True also for a pair put aside: its outcome is taken from the top.
inline __attribute__((always_inline)) bool Value::equalChild(const Value& a, const Value& b, int depth,
                                                              DeepWork& work)
{
    if (a._type != b._type) return false;
    if (!a.isContainer()) return equalFlat(a, b);
    if (depth < kRecursionLimit) return equalAt(a, b, depth, work);
    // Only pointers are stored, so an early exit from the comparison can drop the list with
    // nothing to free.
    work.comparisons.emplace_back(&a, &b);
    return true;
}

bool Value::operator==(const Value& other) const
{
    // Kinds must match, so the integer 1 and the number 1.0 are unequal. The identity test comes
    // first, so a value holding NaN equals itself but not its copy.
    if (!isContainer()) return this == &other || (_type == other._type && equalFlat(*this, other));
    DeepWork work;
    if (!equalAt(*this, other, 0, work)) return false;
    // A true result from equalAt is provisional while pairs are still queued; the values are equal
    // only once the list is empty.
    while (!work.comparisons.empty()) {
        const auto next = work.comparisons.back();
        work.comparisons.pop_back();
        if (!equalAt(*next.first, *next.second, 0, work)) return false;
    }
    return true;
}

bool Value::equalAt(const Value& a, const Value& b, int depth, DeepWork& work)
{
    if (&a == &b) return true;
    if (a._type != b._type) return false;
    switch (a._type) {
    case JT_Array: {
        const Array& x = *a._value.a;
        const Array& y = *b._value.a;
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i] == nullptr || y[i] == nullptr) {
                // An empty slot equals only another empty slot.
                if (x[i] != y[i]) return false;
            } else if (!equalChild(*x[i], *y[i], depth + 1, work)) {
                return false;
            }
        }
        return true;
    }
    case JT_Object:
        return a._value.o->equals(*b._value.o,
                                  [&](const Value& x, const Value& y) { return equalChild(x, y, depth + 1, work); });
    default: return equalFlat(a, b);
    }
}

bool Value::operator<(const Value& other) const { return compare(*this, other) < 0; }

namespace {

// Finds the order in one pass over the texts and reduces it to -1, 0 or 1, since
// std::string::compare promises only the sign.
int orderOf(const std::string& a, const std::string& b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// One three-way comparison per pair of elements, walked with a stack of its own:
// the first difference in document order decides, at any depth.
int Value::compare(const Value& a, const Value& b)
{
    // A pair of containers of the same kind and size being walked. next is the index of the pair
    // to visit, valid for both sides; xs and ys are filled for objects only.
    struct Level {
        const Value* x;
        const Value* y;
        size_t next;
        std::vector<const PropertyMap::Tuple*> xs;
        std::vector<const PropertyMap::Tuple*> ys;
    };
    auto order = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    std::vector<Level> open;
    const Value* x = &a;
    const Value* y = &b;
    for (;;) {
        // Kinds are ordered by the number of their tag before any content is looked at, so a
        // JT_Integer never ties with a JT_Number.
        if (x->_type != y->_type) return x->_type < y->_type ? -1 : 1;
        int c = 0;
        switch (x->_type) {
        case JT_Boolean: c = order(x->_value.b, y->_value.b); break;
        case JT_Integer: c = order(x->_value.i, y->_value.i); break;
        case JT_Number: c = order(x->_value.d, y->_value.d); break;
        case JT_String: c = orderOf(*x->_value.s, *y->_value.s); break;
        case JT_Buffer: c = order(*x->_value.buf, *y->_value.buf); break;
        case JT_Array:
        case JT_Object: {
            const size_t n = x->getSize();
            // Size decides before content: [9] sorts before [1,2]. Equal sizes also let one index
            // serve both sides. Empty containers are never opened.
            c = order(n, y->getSize());
            if (c == 0 && n > 0) {
                if (x->_type == JT_Object)
                    open.push_back({x, y, 0, x->_value.o->sortedEntries(), y->_value.o->sortedEntries()});
                else
                    open.push_back({x, y, 0, {}, {}});
            }
            break;
        }
        default: break;
        }
        if (c != 0) return c;
        // The next pair to compare: the next slot or member of the innermost open level.
        for (;;) {
            if (open.empty()) return 0;
            Level& level = open.back();
            // All pairs of this level tied, so the walk goes on with the container around it.
            if (level.next == level.x->getSize()) {
                open.pop_back();
                continue;
            }
            const size_t i = level.next++;
            if (level.x->_type == JT_Array) {
                const Value* u = (*level.x->_value.a)[i];
                const Value* v = (*level.y->_value.a)[i];
                // An empty slot is ordered like a stored null, although operator== tells the two
                // apart.
                x = u != nullptr ? u : &nullValue;
                y = v != nullptr ? v : &nullValue;
            } else {
                // Members are matched by their position in the sorted lists, and a key difference
                // decides before the values are looked at: {"a":2} sorts before {"b":1}.
                const int k = orderOf(level.xs[i]->pair.first, level.ys[i]->pair.first);
                if (k != 0) return k;
                x = &level.xs[i]->pair.second;
                y = &level.ys[i]->pair.second;
            }
            // Leaves the inner loop with x and y set to the next pair, which the outer loop then
            // compares.
            break;
        }
    }
}

// ---- writer entry points

std::string Value::stringify(uint16_t indentation) const
{
    // The whole text is built in memory. logText and getPropertyAsString come through here with
    // indentation 0.
    std::string text;
    JsonWriter::write(text, *this, indentation);
    return text;
}

std::ostream& Value::stream(std::ostream& out, uint16_t indentation) const
{
    return JsonWriter::write(out, *this, indentation);
}

} // namespace json
} // namespace kest
