/*
 * Converts text between UTF-8 and other encodings and checks or counts UTF-8 characters.
 * Conversions by CharEncoding turn the value into a charset name and go through convertBetween,
 * which turns exceptions into a false result. The Unicode forms use Boost.Locale templates, except
 * for 16-bit input, which is decoded by hand. Both utf8strlen forms walk from lead byte to lead
 * byte with the same helpers, and isValidUtf8 only compares their result with the invalid marker.
 */
#include "kest/base/CharEncoder.h"

#include "kest/base/Logger.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <exception>

namespace kest {
namespace base {

namespace {

const std::string& encodingName(CharEncoding encoding)
{
    // The order must follow the enum, shifted by one: CE_Invalid (-1) is row 0 and CE_ISO8859_15
    // (19) is row 20.
    static const std::string names[] = {
        "invalid",    "ascii",      "utf8",       "utf16",      "utf32",      "GB18030",
        "iso8859-1",  "iso8859-2",  "iso8859-3",  "iso8859-4",  "iso8859-5",  "iso8859-6",
        "iso8859-7",  "iso8859-8",  "iso8859-9",  "iso8859-10", "iso8859-11", "iso8859-12",
        "iso8859-13", "iso8859-14", "iso8859-15",
    };
    static const std::string outOfRange = "out_of_range";
    // Widened to 64 bits before adding 1, so that even the largest 32-bit value can't overflow and
    // ends up at outOfRange.
    int64_t row = static_cast<int64_t>(encoding) + 1;
    return row >= 0 && row < static_cast<int64_t>(sizeof names / sizeof names[0]) ? names[row] : outOfRange;
}

bool convertBetween(std::string& out, const std::string& text, const std::string& to, const std::string& from)
{
    try {
        // The library takes the target charset before the source; skip drops what can't be
        // converted instead of throwing.
        out = boost::locale::conv::between(text, to, from, boost::locale::conv::skip);
        return true;
    } catch (const std::exception&) {
        // unknown charset or a conversion error: reported by the result only
        out.clear();
        return false;
    }
}

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
inline int sequenceLength(unsigned char lead)
{
    // The count of leading one bits decides: 0xE2 is 1110 0010 and starts three bytes. A
    // continuation byte such as 0x82 matches none of the patterns and gives 0.
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Puts the top bits into the lead byte and six bits into each following byte. For example, 0x20AC
// takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

} // namespace

bool CharEncoder::convertToEncoding(std::string& out, const std::string& utf8, CharEncoding encoding)
{
    return convertBetween(out, utf8, encodingName(encoding), encodingName(CE_UTF8));
}

std::string CharEncoder::convertToEncoding(const std::string& utf8, CharEncoding encoding)
{
    std::string out;
    // The success flag is dropped, so a failure looks the same as an empty result.
    convertToEncoding(out, utf8, encoding);
    return out;
}

bool CharEncoder::convertToUtf8(std::string& out, const std::string& text, CharEncoding encoding)
{
    return convertBetween(out, text, encodingName(CE_UTF8), encodingName(encoding));
}

std::string CharEncoder::convertToUtf8(const std::string& text, CharEncoding encoding)
{
    std::string out;
    convertToUtf8(out, text, encoding);
    return out;
}

std::string CharEncoder::convertUtf16toUtf8(const std::u16string& text)
{
    // By hand: the library's skip mode drops the unit after an unpaired lead surrogate too,
    // which loses a character of outside text.
    std::string out;
    // Only a starting size, one byte per unit; text beyond ASCII makes the string grow.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600. The extra increment then steps over the trail unit. A lead without a
                // trail adds nothing, and the next unit is examined on its own.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
                ++i;
            }
        } else if (unit < 0xDC00 || unit > 0xDFFF) {
            // A trail surrogate reached here has no lead before it and is left out.
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::string CharEncoder::convertUtf16toUtf8(const std::wstring& text)
{
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

std::u16string CharEncoder::convertUtf8toUtf16_16(const std::string& utf8)
{
    return boost::locale::conv::utf_to_utf<char16_t>(utf8, boost::locale::conv::skip);
}

std::wstring CharEncoder::convertUtf8toUtf16_32(const std::string& utf8)
{
    return boost::locale::conv::utf_to_utf<wchar_t>(utf8, boost::locale::conv::skip);
}

uint32_t utf8strlen(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    uint32_t count = 0;
    size_t i = 0;
    while (i < size) {
        int length = sequenceLength(bytes[i]);
        if (length == 0) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[utf8strlen] invalid utf8 string: %s\n", text.c_str());
            return kInvalidUtf8Length;
        }
        // i is below size here, so the subtraction can't wrap; this check also keeps the loop
        // below inside the text.
        if (static_cast<size_t>(length) > size - i) {
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[utf8strlen] invalid utf8 string (too short): %s\n", text.c_str());
            return kInvalidUtf8Length;
        }
        for (int k = 1; k < length; ++k) {
            if (!isContinuation(bytes[i + static_cast<size_t>(k)])) {
                if (Logger::_logLevel >= Logger::DEBUG)
                    Logger::debug("[utf8strlen] invalid utf8 string (expected continuation byte): %s\n",
                                  text.c_str());
                return kInvalidUtf8Length;
            }
        }
        // Moves to the next lead byte: the four bytes 61 E2 82 AC are passed in steps of 1 and 3
        // and count as 2.
        i += static_cast<size_t>(length);
        ++count;
    }
    return count;
}

uint32_t utf8strlen(std::istream& in)
{
    uint32_t count = 0;
    // Bytes are taken straight from the stream buffer, which doesn't touch the stream's state, so
    // the end-of-file bits are set by hand below.
    std::streambuf* buffer = in.rdbuf();
    if (!in.good() || buffer == nullptr) return 0;
    typedef std::char_traits<char> Traits;
    Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
        in.setstate(std::ios::eofbit | std::ios::failbit);
        return 0;
    }
    for (;;) {
        int length = sequenceLength(static_cast<unsigned char>(Traits::to_char_type(c)));
        // The offending byte has already been consumed, and the stream state stays as it was.
        if (length == 0) {
            if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[utf8strlen] invalid utf8 stream\n");
            return kInvalidUtf8Length;
        }
        for (int k = 1; k < length; ++k) {
            c = buffer->sbumpc();
            // An end inside a character makes the input invalid, unlike an end between characters
            // further down.
            if (Traits::eq_int_type(c, Traits::eof())) {
                in.setstate(std::ios::eofbit | std::ios::failbit);
                if (Logger::_logLevel >= Logger::TRACE)
                    Logger::trace("[utf8strlen] invalid utf8 stream (EOS, utf8-offset=%ld - %ld/%ld)\n",
                                  static_cast<long>(count), static_cast<long>(k), static_cast<long>(length));
                return kInvalidUtf8Length;
            }
            if (!isContinuation(static_cast<unsigned char>(Traits::to_char_type(c)))) {
                if (Logger::_logLevel >= Logger::TRACE)
                    Logger::trace("[utf8strlen] invalid utf8 stream (expected continuation byte, "
                                  "utf8-offset=%ld - %ld/%ld)\n",
                                  static_cast<long>(count), static_cast<long>(k), static_cast<long>(length));
                return kInvalidUtf8Length;
            }
        }
        ++count;
        c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            // failbit is set on a successful count too, so a caller must clear the state before
            // using the stream again.
            in.setstate(std::ios::eofbit | std::ios::failbit);
            return count;
        }
    }
}

// Empty text has length 0 and is therefore valid.
bool isValidUtf8(const std::string& text) { return utf8strlen(text) != kInvalidUtf8Length; }

bool isValidUtf8(std::istream& in) { return utf8strlen(in) != kInvalidUtf8Length; }

} // namespace base
} // namespace kest
