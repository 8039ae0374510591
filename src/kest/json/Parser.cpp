#include "kest/json/Parser.h"

#include "kest/base/Logger.h"
#include "kest/json/Value.h"
#include "kest/util/BinaryUtils.h"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <locale.h>
#include <new>
#include <streambuf>
#include <utility>

namespace kest {
namespace json {

using base::Logger;

namespace {

typedef Parser::State State;

// Reaches the get area of any stream buffer, so that the reader scans it
// directly instead of making a call per byte.
struct GetArea : std::streambuf {
    static char* current(std::streambuf* sb) { return (sb->*&GetArea::gptr)(); }
    static char* end(std::streambuf* sb) { return (sb->*&GetArea::egptr)(); }
    // gbump takes an int; a string buffer's window may be longer than that.
    static void advance(std::streambuf* sb, std::ptrdiff_t n)
    {
        constexpr std::ptrdiff_t kStep = std::numeric_limits<int>::max();
        for (; n > kStep; n -= kStep) (sb->*&GetArea::gbump)(static_cast<int>(kStep));
        (sb->*&GetArea::gbump)(static_cast<int>(n));
    }
};

// Input as one block of bytes.
struct TextSource {
    static constexpr bool kStableWindow = true;
    bool good() const { return true; }
    bool refill(const char*&, const char*&) { return false; }
    const char& single() const
    {
        static const char none = 0;
        return none;
    }
    void finish(const char*) {}
};

// Input from a stream buffer, window by window.
class StreamSource {
public:
    static constexpr bool kStableWindow = false;

    explicit StreamSource(std::istream& in) : _in(in), _sb(in.rdbuf()) {}

    bool good() const { return _sb != nullptr && _in.good(); }

    // Gives the next window; false at the end of the data.
    bool refill(const char*& p, const char*& e)
    {
        commit(p);
        if (_sb->sgetc() == std::char_traits<char>::eof()) {
            _ended = true;
            return false;
        }
        char* g = GetArea::current(_sb);
        char* ge = GetArea::end(_sb);
        if (g < ge) {
            p = _window = g;
            e = ge;
            return true;
        }
        // A buffer without a get area: one byte at a time.
        _single = std::char_traits<char>::to_char_type(_sb->sbumpc());
        _window = nullptr;
        p = &_single;
        e = p + 1;
        return true;
    }

    // The byte of a buffer without a get area.
    const char& single() const { return _single; }

    // Consumes what was read of the current window.
    void finish(const char* p)
    {
        commit(p);
        if (_ended) _in.setstate(std::ios_base::eofbit);
    }

private:
    void commit(const char* p)
    {
        if (_window != nullptr && p > _window) GetArea::advance(_sb, p - _window);
        _window = nullptr;
    }

    std::istream& _in;
    std::streambuf* _sb;
    const char* _window = nullptr;
    char _single = 0;
    bool _ended = false;
};

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int64_t toInteger(const char* text, size_t size)
{
    // Clamps beyond the signed 64-bit range, like strtoll.
    size_t i = 0;
    const bool negative = size != 0 && text[0] == '-';
    if (negative) i = 1;
    uint64_t value = 0;
    if (size - i <= 18) {  // fits whatever the digits
        for (; i < size; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    }
    bool overflow = false;
    for (; i < size; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        if (overflow || value > uint64_t(1) << 63) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(0 - value);
    }
    if (overflow || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Short numbers in the strict grammar whose digits and power of ten are both
// exact doubles: one multiplication or division rounds correctly. False when
// unsure, for the full conversion to decide.
bool quickDouble(const char* q, const char* e, double& result)
{
    const bool negative = q < e && *q == '-';
    if (negative) ++q;
    uint64_t mantissa = 0;
    int digits = 0;
    int scale = 0;
    const char* start = q;
    for (; q < e && isDigit(*q); ++q, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
    if (q == start) return false;
    if (q < e && *q == '.') {
        const char* fraction = ++q;
        for (; q < e && isDigit(*q); ++q, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
        if (q == fraction) return false;
        scale = -static_cast<int>(q - fraction);
    }
    if (q < e && (*q == 'e' || *q == 'E')) {
        ++q;
        bool negativeExponent = false;
        if (q < e && (*q == '+' || *q == '-')) negativeExponent = *q++ == '-';
        const char* exponent = q;
        int x = 0;
        for (; q < e && isDigit(*q) && q - exponent < 4; ++q) x = x * 10 + (*q - '0');
        if (q == exponent) return false;
        scale += negativeExponent ? -x : x;
    }
    if (q != e || digits > 19 || mantissa > (uint64_t(1) << 53) || scale < -22 || scale > 22) return false;
    double value = static_cast<double>(mantissa);
    value = scale < 0 ? value / kExactPow10[-scale] : value * kExactPow10[scale];
    result = negative ? -value : value;
    return true;
}

double toDouble(const char* text, size_t size)
{
    double value = 0.0;
    if (quickDouble(text, text + size, value)) return value;
    const auto result = std::from_chars(text, text + size, value);
    if (result.ec == std::errc()) return value;
    if (result.ec == std::errc::result_out_of_range)
        return strtod_l(std::string(text, size).c_str(), nullptr, cLocale());
    return 0.0;  // nothing converts, as in "-."
}

} // namespace

// Working state kept between parses: the reused text buffer and the counters.
// It also fills values directly: a value that the reader fills is nearly always
// a new, null one, which needs nothing released and no kind test.
class ParserImpl {
public:
    State parseText(const char* data, size_t size, Value& root);
    State parseStream(std::istream& in, Value& root);

    static void setString(Value& v, std::string_view s)
    {
        if (v._type == JT_String) {
            v._value.s->assign(s.data(), s.size());
            return;
        }
        std::string* text = base::NodePool::create<std::string>(s);
        if (v._type != JT_Null) v.release();
        v._type = JT_String;
        v._value.s = text;
    }
    static void setInteger(Value& v, int64_t i) { becomeScalar(v, JT_Integer).i = i; }
    static void setNumber(Value& v, double d) { becomeScalar(v, JT_Number).d = d; }
    static void setBoolean(Value& v, bool b) { becomeScalar(v, JT_Boolean).b = b; }
    // An empty object or array in place of what v held.
    static Value::PropertyMap& newObject(Value& v)
    {
        if (v._type != JT_Null) v.release();
        v._value.o = base::NodePool::create<Value::PropertyMap>();
        v._type = JT_Object;
        return *v._value.o;
    }
    static Value::Array& newArray(Value& v)
    {
        if (v._type != JT_Null) v.release();
        v._value.a = base::NodePool::create<Value::Array>();
        v._type = JT_Array;
        return *v._value.a;
    }
    static void clear(Value& v)
    {
        if (v._type != JT_Null) v.release();
    }
    static Value::Variant& becomeScalar(Value& v, JsonType type)
    {
        clear(v);
        v._type = type;
        return v._value;
    }

    std::string text;
    long line = -1;
    long column = -1;
    int depth = 0;
};

namespace {

template <class Source>
class Reader {
public:
    Reader(ParserImpl& impl, Source& source, const char* p, const char* e)
        : _impl(impl), _source(source), _p(p), _e(e)
    {
    }

    State run(Value& root)
    {
        _impl.line = _impl.column = -1;
        _impl.depth = 0;
        if (_source.good())
            next();
        else
            _c = 0;
        const State state = parseJson(root);
        if (state == Parser::Malformed && Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[ParserImpl::parse] error line %ld, column %ld\n", _impl.line, _impl.column);
        _source.finish(_p);
        return state;
    }

private:
    static constexpr int kEnd = -1;  // end of the data in a good stream

    // The next byte without making it current; kEnd at the end of the data.
    int get()
    {
        if (_p < _e) return static_cast<unsigned char>(*_p++);
        if (_ended || !_source.refill(_p, _e)) {
            _ended = true;
            return kEnd;
        }
        return static_cast<unsigned char>(*_p++);
    }
    void next() { _c = get(); }
    // Gives back the byte that get() returned last (never kEnd).
    void unget() { --_p; }

    void skipWhitespace()
    {
        if (_c > ' ') return;  // the usual case: no white space at all
        while ((_c >= 0x01 && _c <= 0x0D) || _c == ' ') {
            if (_c == '\n') {
                ++_impl.line;
                _impl.column = 0;
            } else {
                ++_impl.column;
            }
            next();
        }
    }

    State parseJson(Value& current)
    {
        skipWhitespace();
        switch (_c) {
        case 0: return Parser::Incomplete;
        case '"': {
            std::string_view s;
            const State state = readString(s);
            if (state != Parser::Done) return state;
            ParserImpl::setString(current, s);
            next();
            return Parser::Done;
        }
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return parseNumber(current);
        case '[': return parseArray(current);
        case '{': return parseObject(current);
        case 't':
            if (!literal("rue")) {
                if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[ParserImpl::parseTrue]\n");
                return Parser::Malformed;
            }
            ParserImpl::setBoolean(current, true);
            return Parser::Done;
        case 'f':
            if (!literal("alse")) {
                if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[ParserImpl::parseFalse]\n");
                return Parser::Malformed;
            }
            ParserImpl::setBoolean(current, false);
            return Parser::Done;
        case 'n':
            if (!literal("ull")) {
                if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("[ParserImpl::parseNull]\n");
                return Parser::Malformed;
            }
            return Parser::Done;
        default:
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[ParserImpl::parseJson] '%c' (0x%02x)\n", static_cast<char>(_c), _c & 0xFF);
            return Parser::Malformed;
        }
    }

    // The letters after the first; the byte after the last is fetched untested.
    bool literal(const char* rest)
    {
        for (; *rest != '\0'; ++rest) {
            next();
            if (_c != static_cast<unsigned char>(*rest)) return false;
        }
        next();
        return true;
    }

    // True when the window holds the rest of the number and the byte after it,
    // so that reading it in place fetches nothing beyond the window.
    // The scan follows the number's grammar, so that it stops where the number does: a
    // run of bytes that only look like one ("----") costs one byte each, not the window.
    bool numberEndsInWindow() const
    {
        const char* q = _p;
        auto digits = [&] {
            while (q < _e && isDigit(*q)) ++q;
        };
        digits();
        if (q < _e && *q == '.') {
            ++q;
            digits();
        }
        if (q < _e && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < _e && (*q == '+' || *q == '-')) ++q;
            digits();
        }
        return q < _e;
    }

    // True when white space and the name separator follow within the window:
    // then no fetch before the member is made can move the window.
    bool separatorInWindow() const
    {
        for (const char* q = _p; q < _e; ++q) {
            const char ch = *q;
            if (ch == ':') return true;
            if (!((ch >= 0x01 && ch <= 0x0D) || ch == ' ')) return false;
        }
        return false;
    }

    State parseNumber(Value& current)
    {
        if constexpr (Source::kStableWindow) {
            return parseNumberInPlace(current);
        } else {
            if (_p != nullptr && _p - 1 != &_source.single() && numberEndsInWindow()) return parseNumberInPlace(current);
        }
        // A window may end inside the number: gather it byte by byte.
        std::string& t = _impl.text;
        t.clear();
        bool fraction = false;
        if (_c == '-') {
            t.push_back('-');
            next();
        }
        while (isDigit(_c)) {
            t.push_back(static_cast<char>(_c));
            next();
        }
        if (_c == '.') {
            fraction = true;
            t.push_back('.');
            next();
            while (isDigit(_c)) {
                t.push_back(static_cast<char>(_c));
                next();
            }
        }
        if (_c == 'e' || _c == 'E') {
            fraction = true;
            t.push_back('e');
            next();
            if (_c == '+' || _c == '-') {
                t.push_back(static_cast<char>(_c));
                next();
            }
            if (!isDigit(_c)) return _c == 0 ? Parser::Incomplete : Parser::Malformed;
            while (isDigit(_c)) {
                t.push_back(static_cast<char>(_c));
                next();
            }
        }
        if (_c == 0) return Parser::Incomplete;
        if (fraction)
            ParserImpl::setNumber(current, toDouble(t.data(), t.size()));
        else
            ParserImpl::setInteger(current, toInteger(t.data(), t.size()));
        return Parser::Done;
    }

    // The same grammar read straight from a window that holds all of the input.
    State parseNumberInPlace(Value& current)
    {
        // One pass gathers the digits as well: most numbers then need no
        // conversion of their text (as in quickDouble and toInteger).
        const char* const start = _p - 1;  // the current byte
        const char* q = start;
        const char* const e = _e;
        bool fraction = false;
        const bool negative = *q == '-';
        if (negative) ++q;
        uint64_t mantissa = 0;
        int digits = 0;
        const char* const whole = q;
        for (; q < e && isDigit(*q); ++q, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
        bool quick = q != whole;
        int scale = 0;
        if (q < e && *q == '.') {
            fraction = true;
            const char* const part = ++q;
            for (; q < e && isDigit(*q); ++q, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
            if (q == part) quick = false;
            scale = -static_cast<int>(q - part);
        }
        if (q < e && (*q == 'e' || *q == 'E')) {
            fraction = true;
            ++q;
            bool negativeExponent = false;
            if (q < e && (*q == '+' || *q == '-')) negativeExponent = *q++ == '-';
            if (!(q < e && isDigit(*q))) {
                _p = q;
                next();
                return _c == 0 ? Parser::Incomplete : Parser::Malformed;
            }
            const char* const exponent = q;
            int x = 0;
            for (; q < e && isDigit(*q); ++q)
                if (q - exponent < 4) x = x * 10 + (*q - '0');
            if (q - exponent > 4) quick = false;
            scale += negativeExponent ? -x : x;
        }
        _p = q;
        next();
        if (_c == 0) return Parser::Incomplete;
        const size_t size = static_cast<size_t>(q - start);
        if (!fraction) {
            if (digits <= 18)
                ParserImpl::setInteger(current, negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa));
            else
                ParserImpl::setInteger(current, toInteger(start, size));
        } else if (quick && digits <= 19 && mantissa <= (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
            double value = static_cast<double>(mantissa);
            value = scale < 0 ? value / kExactPow10[-scale] : value * kExactPow10[scale];
            ParserImpl::setNumber(current, negative ? -value : value);
        } else {
            ParserImpl::setNumber(current, toDouble(start, size));
        }
        return Parser::Done;
    }

    // Reads the string at the current quotation mark up to its closing one,
    // escapes decoded. The result points into the input when the text has no
    // escapes, else into the text buffer; it is valid until the next fetch.
    // The closing quotation mark stays the last byte read.
    State readString(std::string_view& result)
    {
        const char* start = _p;
        // Eight bytes at a time (little-endian host) up to the first that may end the plain run.
        while (_e - _p >= 8) {
            uint64_t w;
            std::memcpy(&w, _p, 8);
            constexpr uint64_t kOnes = 0x0101010101010101ULL;
            constexpr uint64_t kHigh = 0x8080808080808080ULL;
            const uint64_t quote = w ^ (kOnes * '"');
            const uint64_t backslash = w ^ (kOnes * '\\');
            const uint64_t stop = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes) & ~w);
            if ((stop & kHigh) != 0) {
                // The lowest flagged byte is the first one that may end the run.
                _p += __builtin_ctzll(stop & kHigh) / 8;
                break;
            }
            _p += 8;
        }
        while (_p < _e) {
            const char ch = *_p;
            if (ch == '"') {
                result = std::string_view(start, static_cast<size_t>(_p - start));
                ++_p;
                return Parser::Done;
            }
            if (ch == '\\' || ch == '\0') break;
            ++_p;
        }
        std::string& out = _impl.text;
        out.assign(start, static_cast<size_t>(_p - start));
        const State state = readStringSlow(out);
        result = out;
        return state;
    }

    State readStringSlow(std::string& out)
    {
        // A bad escape makes the string Malformed, but the reading goes on to
        // its end first: an unterminated string is Incomplete either way.
        bool bad = false;
        for (;;) {
            const char* run = _p;
            while (_p < _e && *_p != '"' && *_p != '\\' && *_p != '\0') ++_p;
            out.append(run, static_cast<size_t>(_p - run));
            const int ch = get();
            if (ch == '"') break;
            if (ch == kEnd || ch == 0) return Parser::Incomplete;
            if (ch != '\\') {  // only after a window change
                out.push_back(static_cast<char>(ch));
                continue;
            }
            const int escaped = get();
            switch (escaped) {
            case kEnd:
            case 0: return Parser::Incomplete;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                const State state = readUnicode(out, bad);
                if (state != Parser::Done) return state;
                break;
            }
            default: out.push_back(static_cast<char>(escaped)); break;
            }
        }
        return bad ? Parser::Malformed : Parser::Done;
    }

    // Four hexadecimal digits; -1 (with bad set and the offending byte given
    // back) when they are not there.
    int readUnit(bool& bad, State& state)
    {
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int ch = get();
            if (ch == kEnd || ch == 0) {
                state = Parser::Incomplete;
                return -1;
            }
            const int v = util::BinaryUtils::hexValue(ch);
            if (v < 0) {
                unget();
                bad = true;
                return -1;
            }
            unit = unit * 16 + v;
        }
        return unit;
    }

    // After "\u": the group of escapes up to the first unit that is not a high
    // surrogate, as UTF-8; units that are not valid UTF-16 are dropped.
    State readUnicode(std::string& out, bool& bad)
    {
        State state = Parser::Done;
        int pendingHigh = -1;
        for (;;) {
            const int unit = readUnit(bad, state);
            if (unit < 0) return state;
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (pendingHigh >= 0) {
                if (low)
                    appendUtf8(out, 0x10000 + ((static_cast<uint32_t>(pendingHigh) - 0xD800) << 10) +
                                        (static_cast<uint32_t>(unit) - 0xDC00));
                pendingHigh = -1;  // a unit that is not a low surrogate goes with it
            } else if (high) {
                pendingHigh = unit;
            } else if (!low) {
                appendUtf8(out, static_cast<uint32_t>(unit));
            }
            if (!high) return Parser::Done;
            // A high surrogate needs another escape right after it.
            const int backslash = get();
            if (backslash == kEnd || backslash == 0) return Parser::Incomplete;
            if (backslash != '\\') {
                unget();
                bad = true;
                return Parser::Done;
            }
            const int u = get();
            if (u == kEnd || u == 0) return Parser::Incomplete;
            if (u != 'u') {
                // Still an escaped pair, so an escaped quotation mark does not end the string.
                bad = true;
                return Parser::Done;
            }
        }
    }

    struct DepthGuard {
        explicit DepthGuard(int& depth) : _depth(depth) { ++_depth; }
        ~DepthGuard() { --_depth; }
        int& _depth;
    };

    bool tooDeep()
    {
        if (_impl.depth < Parser::kMaxDepth) return false;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[ParserImpl::parseJson] nesting deeper than %d levels\n", Parser::kMaxDepth);
        return true;
    }

    State parseObject(Value& current)
    {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ParserImpl::parseObject]\n");
        if (tooDeep()) return Parser::Malformed;
        DepthGuard guard(_impl.depth);
        next();
        if (_c == 0) return Parser::Incomplete;
        Value::PropertyMap& members = ParserImpl::newObject(current);
        skipWhitespace();
        if (_c == '}') {
            next();
            return Parser::Done;
        }
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ParserImpl::parseObjectMembers]\n");
        while (_c != '}') {
            if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ParserImpl::parseObjectMember]\n");
            if (_c != '"') {
                if (Logger::_logLevel >= Logger::DEBUG)
                    Logger::debug("[ParserImpl::parseString] expected '\"' for member name begin, got '%c' instead\n",
                              static_cast<char>(_c));
                return Parser::Malformed;
            }
            std::string_view name;
            State state = readString(name);
            if (state != Parser::Done) return state;
            if (!Source::kStableWindow && name.data() != _impl.text.data() && !separatorInWindow()) {
                _impl.text.assign(name.data(), name.size());
                name = _impl.text;
            }
            next();
            skipWhitespace();
            if (_c != ':') return Parser::Malformed;
            // The member is made before the next fetch can reuse the text buffer.
            Value& member = members[name];
            ParserImpl::clear(member);
            next();
            if (_c == 0) return Parser::Incomplete;
            skipWhitespace();
            state = parseJson(member);
            if (state != Parser::Done) return state;
            skipWhitespace();
            if (_c == ',') {
                next();
                skipWhitespace();
            } else if (_c == '}') {
                break;
            } else if (Logger::_logLevel >= Logger::DEBUG) {
                Logger::debug("[ParserImpl::parseObjectMembers] '%c' 0x%02x\n", static_cast<char>(_c), _c & 0xFF);
            }
        }
        next();
        return Parser::Done;
    }

    State parseArray(Value& current)
    {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ParserImpl::parseArray]\n");
        if (tooDeep()) return Parser::Malformed;
        DepthGuard guard(_impl.depth);
        next();
        if (_c == 0) return Parser::Incomplete;
        Value::Array& slots = ParserImpl::newArray(current);
        skipWhitespace();
        if (_c == ']') {
            next();
            return Parser::Done;
        }
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[ParserImpl::parseArrayItems]\n");
        while (_c != ']') {
            skipWhitespace();
            if (slots.capacity() == 0) slots.reserve(4);
            slots.push_back(nullptr);
            Value* item = new Value();
            slots.back() = item;
            const State state = parseJson(*item);
            if (state != Parser::Done) return state;
            skipWhitespace();
            if (_c == ',') {
                next();
                skipWhitespace();
            } else if (_c == ']') {
                break;
            } else if (Logger::_logLevel >= Logger::DEBUG) {
                Logger::debug("[ParserImpl::parseArrayItems] '%c' 0x%02x\n", static_cast<char>(_c), _c & 0xFF);
            }
        }
        next();
        return Parser::Done;
    }

    ParserImpl& _impl;
    Source& _source;
    const char* _p;
    const char* _e;
    int _c = 0;
    bool _ended = false;
};

} // namespace

State ParserImpl::parseText(const char* data, size_t size, Value& root)
{
    TextSource source;
    Reader<TextSource> reader(*this, source, data, data + size);
    return reader.run(root);
}

State ParserImpl::parseStream(std::istream& in, Value& root)
{
    StreamSource source(in);
    Reader<StreamSource> reader(*this, source, nullptr, nullptr);
    return reader.run(root);
}

Parser::Parser(Value* root) : _impl(new ParserImpl()), _root(root), _ownsRoot(root == nullptr) {}

Parser::~Parser()
{
    delete _impl;
    if (_ownsRoot) delete _root;
}

Parser::State Parser::parse(std::istream& in)
{
    if (_root == nullptr) _root = new Value();
    return _impl->parseStream(in, *_root);
}

Parser::State Parser::parse(const std::string& text)
{
    return parse(text.data(), text.size());
}

Parser::State Parser::parse(const char* data, size_t size)
{
    if (_root == nullptr) _root = new Value();
    if (data == nullptr) size = 0;
    return _impl->parseText(data != nullptr ? data : "", size, *_root);
}

Value* Parser::releaseRoot()
{
    Value* root = _root;
    _root = nullptr;
    _ownsRoot = true;
    return root;
}

} // namespace json
} // namespace kest
