#include "nvdefs/VarType.h"

#include "nvdefs/ResourceGroup.h"
#include "nvdefs/format/FormatParser.h"
#include "nvdefs/format/FormatQuery.h"

#include "kest/base/Logger.h"

using kest::base::Logger;

namespace kest {
namespace nvdefs {

VarType::VarType(ResourceType kind) : BaseType(kind), _size(0) {}

VarType::VarType(const VarType& other, bool withoutFormats)
    : BaseType(other), _root(other._root ? other._root->clone() : nullptr), _size(other._size)
{
    if (withoutFormats) return;
    _formats = other._formats;
    if (!other._format) return;
    // Each compiled format has one owner: compile the copy's own from its text.
    auto text = _formats.find(other._format->_key);
    if (text == _formats.end()) return;
    format::FormatParser parser;
    if (!parser.parse(text->second)) return;
    parser._result->_key = other._format->_key;
    parser._result->_text = other._format->_text;
    _format = std::move(parser._result);
}

VarType::~VarType() = default;

void VarType::setRoot(Member* root)
{
    if (root == _root.get()) return;
    _root.reset(root);
}

void VarType::setFormat(Format* format)
{
    if (format == _format.get()) return;
    _format.reset(format);
}

const std::string& VarType::getFormatKey() const
{
    static const std::string none;
    return _format ? _format->_key : none;
}

std::string VarType::findUnionDiscriminator(const std::string& path, const ResourceGroup& group) const
{
    if (_format) {
        std::string found = format::findDiscriminator(*_format, path);
        if (!found.empty()) return found;
    }
    const std::string& ownKey = getFormatKey();
    const VarType* baseType = this;
    std::string baseId = getId();
    if (!ownKey.empty()) {
        baseId = baseId.substr(0, baseId.find('-'));
        baseType = dynamic_cast<const VarType*>(group.getTypeById(baseId));
    }
    if (!baseType) return std::string();
    for (const auto& entry : baseType->_formats) {
        if (entry.first == ownKey) continue;
        const std::string id = entry.first.empty() ? baseId : baseId + "-" + entry.first;
        const VarType* other = dynamic_cast<const VarType*>(group.getTypeById(id));
        if (!other) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] missing var type %s\n", id.c_str());
            continue;
        }
        if (!other->_format) continue;
        std::string found = format::findDiscriminator(*other->_format, path);
        if (!found.empty()) return found;
    }
    return std::string();
}

NvType::NvType() : VarType(RT_NvType) {}

NvType::NvType(const NvType& other, bool withoutFormats) : VarType(other, withoutFormats) {}

NvType::~NvType() = default;

NvType* NvType::clone(bool withoutFormats) const
{
    return new NvType(*this, withoutFormats);
}

CpType::CpType() : VarType(RT_CpType) {}

CpType::CpType(const CpType& other, bool withoutFormats)
    : VarType(other, withoutFormats), _defaultValue(other._defaultValue)
{
}

CpType::~CpType() = default;

CpType* CpType::clone(bool withoutFormats) const
{
    return new CpType(*this, withoutFormats);
}

} // namespace nvdefs
} // namespace kest
