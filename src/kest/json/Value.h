#pragma once

#include "kest/base/KestApi.h"

#include "kest/base/Buffer.h"
#include "kest/base/TOrderMap.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kest {
namespace json {

enum JsonType : int32_t {
    JT_Null = 0,
    JT_Boolean = 1,
    JT_Integer = 2,  // signed 64-bit
    JT_Number = 3,   // double
    JT_String = 4,
    JT_Array = 5,
    JT_Object = 6,
    JT_Buffer = 7,
};

// The name of a kind ("JT_Null" ...), "(undefined)" for any other number.
KEST_API const char* toString(JsonType type);

// The in-memory form of JSON: a kind and a payload. Non-const accessors switch
// the value to the kind asked for; const accessors never change anything and
// answer a mismatch with a log line and a shared empty result.
//
// Arrays hold owned element pointers; a slot may be empty (null pointer), as
// left by resize or by indexed writes past the end. Const access reads an
// empty slot as nullValue and the writer writes it as null.
class KEST_API Value {
public:
    // Element slots; a slot may be a null pointer.
    typedef std::vector<Value*> Array;
    // Members in insertion order, found by key.
    typedef base::TOrderMap<Value> PropertyMap;

    union Variant {
        int64_t i;
        bool b;
        double d;
        std::string* s;
        Array* a;
        PropertyMap* o;
        base::Buffer* buf;
    };

    // What const lookups return when they find nothing. Never changed.
    static const Value nullValue;

    constexpr Value() noexcept : _type(JT_Null), _value{} {}
    // An empty value of the kind: false, 0, 0.0, "", [], {}, empty buffer.
    Value(JsonType type);
    Value(bool value) noexcept : _type(JT_Boolean) { _value.b = value; }
    Value(signed char value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(unsigned char value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(short value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(unsigned short value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(int value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(unsigned int value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(long value) noexcept : _type(JT_Integer) { _value.i = value; }
    Value(long long value) noexcept : _type(JT_Integer) { _value.i = value; }
    // Keeps the 64 bits: values above INT64_MAX read back negative.
    Value(unsigned long value) noexcept : _type(JT_Integer) { _value.i = static_cast<int64_t>(value); }
    Value(unsigned long long value) noexcept : _type(JT_Integer) { _value.i = static_cast<int64_t>(value); }
    // The exact double value of the float (setValue(float) rounds to 7 digits).
    Value(float value) noexcept : _type(JT_Number) { _value.d = value; }
    Value(double value) noexcept : _type(JT_Number) { _value.d = value; }
    // A null pointer gives the empty text.
    Value(const char* text);
    Value(const std::string& text);
    Value(std::string&& text);
    Value(std::string_view text);
    Value(const base::Buffer& buffer);
    Value(const Value& other);
    Value(Value&& other) noexcept : _type(other._type), _value(other._value)
    {
        other._type = JT_Null;
        other._value.i = 0;
    }
    // Scalars own nothing: only texts, containers and buffers need the release.
    ~Value()
    {
        if (_type >= JT_String) release();
    }

    // Elements and members are made by the ten thousand: pooled per thread.
    static void* operator new(size_t size) { return base::NodePool::allocate(size); }
    static void operator delete(void* p, size_t size) noexcept { base::NodePool::deallocate(p, size); }

    // Deep copy. Safe when other lies inside this value (v = v["a"]).
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    void swap(Value& other) noexcept;
    // Always re-initialises as an empty value of the kind, also for the current kind.
    void switchType(JsonType type);
    // Releases the payload; the value becomes JT_Null.
    void clear();

    JsonType getType() const { return _type; }
    bool isNull() const { return _type == JT_Null; }
    bool isBoolean() const { return _type == JT_Boolean; }
    bool isInteger() const { return _type == JT_Integer; }
    // Only JT_Number, never JT_Integer.
    bool isNumber() const { return _type == JT_Number; }
    bool isString() const { return _type == JT_String; }
    bool isArray() const { return _type == JT_Array; }
    bool isObject() const { return _type == JT_Object; }
    bool isBuffer() const { return _type == JT_Buffer; }

    void setValue(const std::string& text);
    void setValue(std::string&& text);
    void setValue(const char* text);
    void setValue(const base::Buffer& buffer);
    void setValue(bool value);
    void setValue(signed char value);
    void setValue(unsigned char value);
    void setValue(short value);
    void setValue(unsigned short value);
    void setValue(int value);
    void setValue(unsigned int value);
    void setValue(long value);
    void setValue(long long value);
    // Above INT64_MAX logs "value too big" and keeps the 64 bits.
    void setValue(unsigned long value);
    void setValue(unsigned long long value);
    // Stored as the double read back from "%.7g", so 0.1f gives 0.1.
    void setValue(float value);
    void setValue(double value);

    // Integral reads: null 0, boolean 0/1, integer its low-order bits in the
    // target width (with overflow warnings), number truncated toward zero and
    // saturated to the target range (NaN gives 0), other kinds 0 with a warning.
    bool asBool() const;
    signed char asInt8() const;
    unsigned char asUint8() const;
    int16_t asInt16() const;
    uint16_t asUint16() const;
    int32_t asInt32() const;
    uint32_t asUint32() const;
    int64_t asInt64() const;
    uint64_t asUint64() const;
    float asFloat() const;
    double asDouble() const;

    std::string& asString();
    const std::string& asString() const;
    base::Buffer& asBuffer();
    const base::Buffer& asBuffer() const;
    Array& getArray();
    const Array& getArray() const;
    PropertyMap& getPropertyMap();
    const PropertyMap& getPropertyMap() const;

    // Member for writing: switches to an object, appends a JT_Null member when missing.
    Value& operator[](std::string_view key);
    // Member for reading: nullValue when missing or not an object.
    const Value& operator[](std::string_view key) const;
    // Slot for writing: switches to an array, grows it to index + 1 slots and
    // fills an empty slot with a JT_Null element.
    Value& operator[](size_t index);
    // Slot for reading: nullValue for an empty slot, past the end, or a non-array.
    const Value& operator[](size_t index) const;

    // Appends a deep copy (or the moved value) as a new last element.
    Value& append(const Value& value);
    Value& append(Value&& value);
    // Removes the slot; later slots move down. False past the end or for a non-array.
    bool remove(size_t index);
    // Growing adds empty slots; shrinking frees the removed elements.
    void resize(size_t count);
    // Slots of an array (empty ones included), members of an object, else 0.
    size_t getSize() const;
    // getSize() == 0, so true for every scalar.
    bool isEmpty() const { return getSize() == 0; }

    bool hasProperty(std::string_view key) const;
    // Pointer to the member, or null; none of them logs.
    const Value* findProperty(std::string_view key) const;
    const Value* getProperty(std::string_view key) const;
    Value* getProperty(std::string_view key);
    bool removeProperty(std::string_view key);
    // The member's text if it is a string, else its compact JSON; the default
    // when missing or when this is not an object.
    std::string getPropertyAsString(std::string_view key, const std::string& defaultValue = std::string()) const;

    // A string is read as hexadecimal digit pairs into a buffer; any other kind
    // becomes an empty buffer.
    void convertToBuffer();

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    bool operator<(const Value& other) const;

    // JSON text; indentation 0 is one line without spaces outside strings.
    std::string stringify(uint16_t indentation = 0) const;
    std::ostream& stream(std::ostream& out, uint16_t indentation = 0) const;

private:
    friend class ParserImpl;

    // Negative, zero or positive as a orders before, with or after b.
    static int compare(const Value& a, const Value& b);

    // Copy, equality and release recurse only so many levels; what lies deeper
    // is put aside and done from the top, so no depth of tree overflows the stack.
    struct DeepWork;
    bool isContainer() const { return _type == JT_Array || _type == JT_Object; }
    void copyFlat(const Value& other);
    void copyAt(const Value& other, int depth, DeepWork& work);
    void copyChild(const Value& other, int depth, DeepWork& work);
    static bool equalFlat(const Value& a, const Value& b);
    static bool equalAt(const Value& a, const Value& b, int depth, DeepWork& work);
    static bool equalChild(const Value& a, const Value& b, int depth, DeepWork& work);
    void releaseAt(int depth, DeepWork& work) noexcept;
    void releaseChild(int depth, DeepWork& work) noexcept;

    void release() noexcept;
    void init(JsonType type);
    void setInteger(int64_t value)
    {
        release();
        _type = JT_Integer;
        _value.i = value;
    }
    // Logs the switch warning when the old kind is neither null nor the target,
    // then makes this an empty value of the target kind unless it is one already.
    void ensureType(JsonType type, const char* warningFormat);

    JsonType _type;
    Variant _value;
};

inline void swap(Value& a, Value& b) noexcept { a.swap(b); }

} // namespace json
} // namespace kest
