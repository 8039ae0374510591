#pragma once

#include "nvdefs/NvdefsApi.h"

#include "kest/base/Buffer.h"
#include "kest/base/CharEncoder.h"
#include "kest/base/Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kest {
namespace nvdefs {

class Member;
class TypeManager;
class Value;

// A handle that reads or writes one member, or one element of an array member, inside a
// raw buffer, converting between the member's raw base type and the number type asked
// for. Every operation reports by a result code (or an empty value) and never throws.
class NVDEFS_API MemberValue {
public:
    enum Result : int32_t {
        R_Ok = 0,
        // the member's bytes lie outside the buffer (reads only)
        R_OutOfBuffer = 1,
        // the value did not fit and was cut, or raw sizes differ
        R_Cut = 2,
        R_SignChanged = 3,
        // a whole-array write got more bytes than the array holds, or a whole-array read
        // a target of another size than the array
        R_ArraySize = 4,
        R_Invalid = 5,
    };

    // A negative offset makes the handle invalid; a negative index stands for the whole
    // array. A Ref member that is no array stands for its referenced type's root member.
    MemberValue(TypeManager* typeManager, base::Endianess endianess, Value* parent, const Member* member,
                std::vector<std::string> path, int32_t offset, int32_t index);
    MemberValue(const MemberValue& other) = default;
    MemberValue& operator=(const MemberValue& other) = default;
    virtual ~MemberValue();

    bool isValid() const { return _typeManager && _member && _offset >= 0; }
    const Member* getMember() const { return _member; }
    int32_t getOffset() const { return _offset; }
    int32_t getIndex() const { return _index; }
    // The parent's var type id (when there is a parent) and the path texts.
    std::string getPathText() const;

    // Raw bytes of the member (the whole array for a whole-array handle). Without a
    // buffer the parent's is used.
    int32_t getValue(uint8_t* p, uint32_t n, const base::Buffer* buffer = nullptr) const;
    int32_t setValue(const uint8_t* p, uint32_t n, base::Buffer* buffer = nullptr) const;

    // Typed reads and writes through the member's raw type; the reads give the code in
    // their first form and 0 on failure in the plain one.
    template <typename T> int32_t read(T& out, const base::Buffer* buffer = nullptr) const;
    template <typename T> int32_t write(T value, base::Buffer* buffer = nullptr) const;

    int8_t getInt8(const base::Buffer* buffer = nullptr) const { return readPlain<int8_t>(buffer); }
    uint8_t getUint8(const base::Buffer* buffer = nullptr) const { return readPlain<uint8_t>(buffer); }
    int16_t getInt16(const base::Buffer* buffer = nullptr) const { return readPlain<int16_t>(buffer); }
    uint16_t getUint16(const base::Buffer* buffer = nullptr) const { return readPlain<uint16_t>(buffer); }
    int32_t getInt32(const base::Buffer* buffer = nullptr) const { return readPlain<int32_t>(buffer); }
    uint32_t getUint32(const base::Buffer* buffer = nullptr) const { return readPlain<uint32_t>(buffer); }
    float getFloat(const base::Buffer* buffer = nullptr) const { return readPlain<float>(buffer); }
    double getDouble(const base::Buffer* buffer = nullptr) const { return readPlain<double>(buffer); }

    int32_t setInt8(int8_t value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setUint8(uint8_t value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setInt16(int16_t value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setUint16(uint16_t value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setInt32(int32_t value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setUint32(uint32_t value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setFloat(float value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }
    int32_t setDouble(double value, base::Buffer* buffer = nullptr) const { return write(value, buffer); }

    // The bits of a bit field, at the bottom of the result.
    uint8_t getBits(const base::Buffer* buffer = nullptr) const;
    // 1 (nothing written) for a value outside the member's limits; 2 when the value had
    // bits beyond the field's width, which are dropped.
    int32_t setBits(uint8_t value, base::Buffer* buffer = nullptr) const;

    // Upper-case hex pairs separated by blanks of a one-byte-element array; count < 0
    // reads the whole array.
    std::string getRawHex(const base::Buffer* buffer = nullptr, int32_t count = -1) const;
    int32_t setRawHex(const std::string& text, base::Buffer* buffer = nullptr) const;
    // The member's bytes up to the first zero character as UTF-8.
    std::string getString(const base::Buffer* buffer, base::CharEncoding encoding) const;
    // Zero-padded; 4 (2 for a member that is no array) when the text was cut.
    int32_t setString(const std::string& utf8, base::CharEncoding encoding, base::Buffer* buffer = nullptr) const;

    // The bytes of a UTF-8 text in an encoding (UTF-16 as code units, least significant
    // byte first); false when the encoding is unknown.
    static bool encodeText(std::string& out, const std::string& utf8, base::CharEncoding encoding);
    // The text of the bytes up to the first zero character, as UTF-8.
    static std::string decodeText(const uint8_t* p, uint32_t n, base::CharEncoding encoding);

protected:
    // For a Value: the handle of its own root member, whose parent is itself.
    void setParent(Value* parent) { _parent = parent; }

private:
    template <typename T> T readPlain(const base::Buffer* buffer) const
    {
        T value{};
        read(value, buffer);
        return value;
    }
    // The buffer of the call, else the parent's; logs the text when there is none.
    const base::Buffer* bufferFor(const base::Buffer* buffer, const char* missing) const;
    base::Buffer* bufferFor(base::Buffer* buffer, const char* missing) const;
    // Bytes of the handle: one element, or the whole array for a whole-array handle.
    uint32_t byteSize() const;
    int32_t rawCode() const;
    bool isWholeArray() const;
    // Writes n bytes over size bytes at the offset, growing the buffer; B's result code.
    int32_t writeBytes(base::Buffer& buffer, const uint8_t* p, uint32_t n, uint32_t size) const;
    template <typename R, typename T> int32_t readAs(T& out, const base::Buffer& buffer) const;
    template <typename R, typename T> int32_t writeAs(T value, base::Buffer& buffer) const;
    template <typename T> void checkLimits(T value) const;

    TypeManager* _typeManager;
    base::Endianess _endianess;
    const Member* _member;
    Value* _parent;
    int32_t _offset;
    int32_t _index;
    std::vector<std::string> _path;
};

extern template NVDEFS_API int32_t MemberValue::read<int8_t>(int8_t&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<uint8_t>(uint8_t&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<int16_t>(int16_t&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<uint16_t>(uint16_t&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<int32_t>(int32_t&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<uint32_t>(uint32_t&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<float>(float&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::read<double>(double&, const base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<int8_t>(int8_t, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<uint8_t>(uint8_t, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<int16_t>(int16_t, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<uint16_t>(uint16_t, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<int32_t>(int32_t, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<uint32_t>(uint32_t, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<float>(float, base::Buffer*) const;
extern template NVDEFS_API int32_t MemberValue::write<double>(double, base::Buffer*) const;

} // namespace nvdefs
} // namespace kest
