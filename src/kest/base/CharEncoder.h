#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <istream>
#include <string>

namespace kest {
namespace base {

// Encodings that device data can use; each stands for the charset name handed to the
// conversion facility. Values outside -1..19 are accepted and simply fail to convert.
enum CharEncoding : int32_t {
    CE_Invalid = -1,
    CE_ASCII = 0,
    CE_UTF8 = 1,
    CE_UTF16 = 2,
    CE_UTF32 = 3,
    CE_GB18030 = 4,
    CE_ISO8859_1 = 5,
    CE_ISO8859_2 = 6,
    CE_ISO8859_3 = 7,
    CE_ISO8859_4 = 8,
    CE_ISO8859_5 = 9,
    CE_ISO8859_6 = 10,
    CE_ISO8859_7 = 11,
    CE_ISO8859_8 = 12,
    CE_ISO8859_9 = 13,
    CE_ISO8859_10 = 14,
    CE_ISO8859_11 = 15,
    CE_ISO8859_12 = 16,
    CE_ISO8859_13 = 17,
    CE_ISO8859_14 = 18,
    CE_ISO8859_15 = 19,
};

// Conversions between UTF-8 and the encodings above. Invalid input sequences and
// characters the target cannot represent are skipped; an unknown charset fails.
class KEST_API CharEncoder {
public:
    // True and the converted text in out; false and an empty out on failure.
    static bool convertToEncoding(std::string& out, const std::string& utf8, CharEncoding encoding);
    static std::string convertToEncoding(const std::string& utf8, CharEncoding encoding);
    static bool convertToUtf8(std::string& out, const std::string& text, CharEncoding encoding);
    static std::string convertToUtf8(const std::string& text, CharEncoding encoding);

    // Between the Unicode forms; never fail, malformed units are left out.
    static std::string convertUtf16toUtf8(const std::u16string& text);
    static std::string convertUtf16toUtf8(const std::wstring& text);
    static std::u16string convertUtf8toUtf16_16(const std::string& utf8);
    static std::wstring convertUtf8toUtf16_32(const std::string& utf8);
};

// Result of utf8strlen for text that is not valid UTF-8.
constexpr uint32_t kInvalidUtf8Length = 0xFFFFFFFFu;

// Number of UTF-8 characters, or kInvalidUtf8Length. The stream form consumes the stream.
KEST_API uint32_t utf8strlen(const std::string& text);
KEST_API uint32_t utf8strlen(std::istream& in);
KEST_API bool isValidUtf8(const std::string& text);
KEST_API bool isValidUtf8(std::istream& in);

} // namespace base
} // namespace kest
