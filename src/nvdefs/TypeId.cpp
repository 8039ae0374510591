/*
 * Parses, prints and compares LON type ids, each held as a kind, a program id, a scope and a bare
 * id. fromString splits the text at the slash and gives the left part to setPrefix and the right
 * part to fromLonFormatId; toString puts the two back together. Printing, getScope and equality
 * use the program id masked by its scope, while the stored program id stays whole. An invalid
 * prefix is remembered in a flag, which makes getPrefix empty and getScope ScopeInvalid.
 */
#include "nvdefs/TypeId.h"

#include "kest/base/Logger.h"
#include "kest/util/StringUtils.h"

#include <cstring>

namespace kest {
namespace nvdefs {

using base::Logger;
using base::ProgId;
using util::StringUtils;

namespace {

const char* const lonPrefixes[] = {"SNVT", "UNVT", "SCPT", "UCPT", "SFPT", "UFPT"};

// Position of "-" in the standard prefix: program-id digits before it, scope digit after.
size_t scopeSeparatorPos()
{
    // Gives 16, so a full prefix has 18 characters: 16 program-id digits, the dash and the scope
    // digit.
    static const size_t pos = TypeId::StdPrefix.find('-');
    return pos;
}

// Guards the row index of ScopeMask; ScopeInvalid (7) fails here too.
bool isScopeNumber(int number) { return number >= 0 && number <= 6; }

} // namespace

const char* resourceTypeName(int32_t type)
{
    switch (type) {
    case RT_Invalid: return "invalid";
    case RT_Enum: return "enum";
    case RT_NvType: return "nv";
    case RT_CpType: return "cp";
    case RT_FpType: return "fp";
    default: return "";
    }
}

const std::string TypeId::GenericNvType = "_xxx";
const std::string TypeId::StdPrefix = "0000000000000000-0";
const std::string TypeId::StdProgId = "0000000000000000";
// Row 0 clears every byte, so at scope 0 any program id becomes the standard one. A higher row
// does not always keep all that a lower one keeps: row 3 drops bytes 3 and 4, which rows 1 and 2
// keep.
const uint8_t TypeId::ScopeMask[7][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xF0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00},
    {0xF0, 0x00, 0x00, 0xFF, 0xFF, 0x3F, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0x00},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0xFF},
};
const TypeId TypeId::None;

TypeId::TypeId() : _type(RT_Invalid), _scope(0), _prefixValid(true) {}

TypeId::TypeId(ResourceType type, const std::string& prefix, const std::string& id)
    : _type(type), _scope(0), _prefixValid(true), _id(id)
{
    setPrefix(prefix);
}

std::string TypeId::getPrefix() const
{
    if (!_prefixValid) return std::string();
    // A program id that its scope masks to all zeros reads back as the standard prefix, so
    // it prints as one.
    const base::ProgId masked = getScopeMaskedProgId();
    if (!masked.isValid()) return StdPrefix;
    // Shows the masked digits, not the stored ones: 9000011234567890 at scope 3 prints as
    // 9000010000000000-3.
    std::string prefix = masked.toString();
    prefix += '-';
    prefix += StringUtils::toString(static_cast<int>(_scope));
    return prefix;
}

std::string TypeId::toLonFormatId() const
{
    const char* kind = nullptr;
    switch (_type) {
    case RT_NvType: kind = "NVT"; break;
    case RT_CpType: kind = "CPT"; break;
    case RT_FpType: kind = "FPT"; break;
    // An enum id has no kind letters and goes out as it was read.
    default: return _id;
    }
    // An all-zero program id prints the standard prefix, so it is a standard id whatever
    // scope is stored.
    std::string text(1, getScope() == Scope0 ? 'S' : 'U');
    text += kind;
    text += _id;
    return text;
}

std::string TypeId::toString() const
{
    std::string text = getPrefix();
    text += '/';
    text += toLonFormatId();
    return text;
}

std::string TypeId::toLonFormat() const
{
    std::string text = "#";
    // The dash turns into the opening bracket, so 9000010000000000-3 becomes #9000010000000000[3].
    // with the id after it.
    for (char c : getPrefix()) text += c == '-' ? '[' : c;
    text += "].";
    text += toLonFormatId();
    return text;
}

void TypeId::fromString(const std::string& text)
{
    _type = RT_Invalid;
    _scope = 0;
    _progId = ProgId();
    _id.clear();
    size_t slash = text.find('/');
    if (slash == std::string::npos) return;
    // The prefix has to be set before the id is parsed, because an id starting with S resets it to
    // the standard one. 9000010000000000-3/SNVT_temp therefore ends at scope 0.
    setPrefix(text.substr(0, slash));
    if (!fromLonFormatId(text.substr(slash + 1)) && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[TypeId::fromString]failed to get type and id from '%s'\n", text.c_str());
}

bool TypeId::fromLonFormatId(const std::string& text)
{
    _type = RT_Invalid;
    _id.clear();
    if (text.empty()) return false;
    _id = text;
    // Enum is the fallback: text that matches none of the forms below is kept whole as an enum id.
    // The bare word SNVT is one, being shorter than five characters.
    _type = RT_Enum;
    if (text.size() < 5 || text[3] != 'T' || (text[0] != 'S' && text[0] != 'U')) return true;
    if (text[1] == 'N') {
        _type = RT_NvType;
    } else if (text[1] == 'C' && text[2] == 'P') {
        _type = RT_CpType;
    } else if (text[1] == 'F' && text[2] == 'P') {
        _type = RT_FpType;
    } else {
        return true;
    }
    // Cuts four characters and keeps the underscore: SNVT_temp gives _temp, the form GenericNvType
    // has as well.
    _id = text.substr(4);
    if (text[0] == 'S') setPrefix(std::string());
    return true;
}

void TypeId::setPrefix(const std::string& prefix)
{
    _scope = 0;
    _progId = ProgId();
    if (prefix.empty()) {
        _prefixValid = true;
        return;
    }
    // Text of up to 16 characters has no dash position and is rejected with program id and scope
    // still zero.
    const size_t separator = scopeSeparatorPos();
    if (prefix.size() <= separator) {
        _prefixValid = false;
        return;
    }
    _prefixValid = _progId.set(prefix.substr(0, separator));
    // A prefix of exactly 17 characters has no scope digit (it reads as NUL).
    const int scope = (separator + 1 < prefix.size() ? static_cast<unsigned char>(prefix[separator + 1]) : 0) - '0';
    // The digit is stored even when it is out of range, so code that indexes ScopeMask with _scope
    // must check it first, as getScopeMaskedProgId does.
    _scope = static_cast<int8_t>(scope);
    // A scope digit outside 0 to 6 has no row in the mask table.
    if (!isScopeNumber(scope)) _prefixValid = false;
}

std::string TypeId::stripPrefix(const std::string& text)
{
    if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[TypeId::stripPrefix] '%s'\n", text.c_str());
    if (text.size() >= 4) {
        for (const char* prefix : lonPrefixes)
            if (text.compare(0, 4, prefix) == 0) return text.substr(4);
    }
    return text;
}

TypeId::Scope TypeId::getScope() const
{
    if (!_prefixValid) return ScopeInvalid;
    // A program id that its scope masks to all zeros is the standard one.
    if (!getScopeMaskedProgId().isValid()) return Scope0;
    return numToScope(_scope);
}

void TypeId::setScope(Scope scope)
{
    // A bad scope leaves the old one in place; the program id is not touched in either case.
    if (isScopeNumber(scope)) {
        _scope = static_cast<int8_t>(scope);
        return;
    }
    if (Logger::_logLevel >= Logger::WARN)
        Logger::warning("[TypeId::setScope] invalid scope %ld/%d\n", static_cast<long>(scope), -1);
}

bool TypeId::lowerScope()
{
    // Starts from getScope, not from _scope, so an id that already masks to the standard one is
    // not lowered further. The program id is left unmasked, since going from scope 3 to 2 brings
    // bytes 3 and 4 back into use.
    const Scope scope = getScope();
    if (scope == Scope0 || scope == ScopeInvalid) return false;
    _scope = static_cast<int8_t>(scope - 1);
    return true;
}

TypeId::Scope TypeId::numToScope(int8_t number)
{
    return isScopeNumber(number) ? static_cast<Scope>(number) : ScopeInvalid;
}

int8_t TypeId::scopeToNum(Scope scope)
{
    return isScopeNumber(scope) ? static_cast<int8_t>(scope) : int8_t(-1);
}

ProgId TypeId::getScopeMaskedProgId() const
{
    ProgId masked;
    if (!isScopeNumber(_scope)) return masked;
    uint8_t bytes[8];
    const uint8_t* data = _progId.getData();
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(data[i] & ScopeMask[_scope][i]);
    masked.set(bytes);
    return masked;
}

bool TypeId::operator==(const TypeId& other) const
{
    // Bytes that the scope masks out make no difference: 9000011234567890-3 equals
    // 9000010000000000-3 when kind and id agree.
    return _type == other._type && _prefixValid == other._prefixValid && getScope() == other.getScope() &&
           _id == other._id && getScopeMaskedProgId() == other.getScopeMaskedProgId();
}

bool TypeId::operator<(const TypeId& other) const
{
    // Orders by kind, stored program id, stored scope and id. The prefix flag decides last, an
    // invalid prefix going before a valid one.
    if (_type != other._type) return _type < other._type;
    if (!(_progId == other._progId)) return _progId < other._progId;
    if (_scope != other._scope) return _scope < other._scope;
    const int byId = _id.compare(other._id);
    if (byId != 0) return byId < 0;
    return !_prefixValid && other._prefixValid;
}

bool TypeId::isGenericNv() const
{
    // This is what SNVT_xxx parses to: an S id resets the program id to zeros.
    return _type == RT_NvType && !_progId.isValid() && _id == GenericNvType;
}

} // namespace nvdefs
} // namespace kest
