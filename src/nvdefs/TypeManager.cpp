/*
 * Finds loaded LON types for ids, texts, indexes and profile keys, and passes them to the value
 * conversions. A look-up goes from the prefix to a file set kept in _fileSets, then to the group
 * of the kind, then to the type; text first goes through toTypeId. The profile searches repeat
 * that path at lower and lower scopes until a key is found. Set the base folder before the first
 * look-up of a prefix, because a set's folder is located when the set is created and the set is
 * then kept.
 */
#include "nvdefs/TypeManager.h"

#include "nvdefs/FpType.h"
#include "nvdefs/JsonConverter.h"
#include "nvdefs/ResourceFileSet.h"
#include "nvdefs/Value.h"
#include "nvdefs/VarType.h"

#include "kest/base/LogText.h"
#include "kest/json/Value.h"
#include "kest/base/Logger.h"

namespace kest {
namespace nvdefs {

using base::Logger;

const std::string TypeManager::restTypePrefix = "/~/type/";
const std::string TypeManager::restTypeGenericDp = "/~/type/schema/fragment/dp";

// A null driver type becomes an empty string, since std::string must not be built from null.
TypeManager::TypeManager(const char* driverType) : _driverType(driverType ? driverType : "") {}

TypeManager::TypeManager(const TypeManager& other) = default;

TypeManager& TypeManager::operator=(const TypeManager& other) = default;

TypeManager::~TypeManager() = default;

ResourceFileSet* TypeManager::getResourceFileSet(const std::string& prefix)
{
    // The reference is to the map entry itself, which a new prefix creates empty, so the
    // assignment below stores the set. The key is the prefix text as passed; look-ups pass
    // getPrefix(), so ids that differ just in masked digits share a set.
    std::shared_ptr<ResourceFileSet>& set = _fileSets[prefix];
    if (!set) set = std::make_shared<ResourceFileSet>(ResourceFileSet::locateFolder(_baseDir, prefix).c_str());
    return set.get();
}

const BaseType* TypeManager::getType(const TypeId& typeId)
{
    // Returns before the set is fetched, so an invalid id adds no entry to _fileSets.
    if (!typeId) return nullptr;
    ResourceFileSet* set = getResourceFileSet(typeId.getPrefix());
    ResourceGroup* group = set->getGroup(typeId.getType(), _showWarnings, *this);
    if (!group) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[TypeManager::getType] no resource-group '%s' in file-set '%s'\n",
                          resourceTypeName(typeId.getType()), set->getFolder().c_str());
        return nullptr;
    }
    return group->getTypeById(typeId.getId());
}

const BaseType* TypeManager::getType(const std::string& text)
{
    TypeId typeId = toTypeId(text);
    return typeId ? getType(typeId) : nullptr;
}

const VarType* TypeManager::getVarType(const TypeId& typeId)
{
    // The cast gives null both for a type that was not found and for one of another class. The
    // other typed look-ups work the same way.
    return dynamic_cast<const VarType*>(getType(typeId));
}

const VarType* TypeManager::getVarType(const std::string& text)
{
    return dynamic_cast<const VarType*>(getType(text));
}

const FpType* TypeManager::getFpType(const TypeId& typeId)
{
    return dynamic_cast<const FpType*>(getType(typeId));
}

const FpType* TypeManager::getFpType(const std::string& text)
{
    return dynamic_cast<const FpType*>(getType(text));
}

const BaseType* TypeManager::getTypeByIndex(const std::string& prefix, ResourceType kind, int32_t index)
{
    if (kind == RT_Invalid) return nullptr;
    // an empty prefix names the standard set, one that cannot be parsed the set of ""
    const TypeId typeId(kind, prefix, std::string());
    ResourceFileSet* set = getResourceFileSet(typeId.getPrefix());
    ResourceGroup* group = set->getGroup(kind, false, *this);
    if (!group) {
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("[TypeManager::getTypeByIndex] no resource-group '%s' in file-set '%s'\n",
                          resourceTypeName(kind), set->getFolder().c_str());
        return nullptr;
    }
    // Format variants are not entered by index, so they cannot be found here, just by id.
    return group->getTypeByIndex(index);
}

TypeId TypeManager::getTypeIdByIndex(const std::string& prefix, ResourceType kind, int32_t index)
{
    const BaseType* type = getTypeByIndex(prefix, kind, index);
    return type ? TypeId(kind, prefix, type->getId()) : TypeId::None;
}

const FpType* TypeManager::getFpTypeByIndex(const std::string& prefix, int32_t index)
{
    return dynamic_cast<const FpType*>(getTypeByIndex(prefix, RT_FpType, index));
}

const VarType* TypeManager::getVarTypeByIndex(const std::string& prefix, ResourceType kind, int32_t index)
{
    return dynamic_cast<const VarType*>(getTypeByIndex(prefix, kind, index));
}

bool TypeManager::searchFpType(TypeId& typeId, int32_t key)
{
    // Every prefix tried keeps its set, so that neither its folder nor a missing file is
    // searched for again.
    ResourceFileSet* set = getResourceFileSet(typeId.getPrefix());
    // The cast is unchecked and relies on the RT_FpType group being a ResourceGroupFp, the class
    // that has the key map.
    const ResourceGroupFp* group = static_cast<const ResourceGroupFp*>(set->getGroup(RT_FpType, false, *this));
    const FpType* profile = group ? group->getTypeByKey(key) : nullptr;
    // On a miss typeId is unchanged, so the caller can lower its scope and try again.
    if (!profile) return false;
    typeId.setId(profile->getId());
    return true;
}

TypeId TypeManager::searchFpType(const std::string& prefix, int32_t key)
{
    // Takes an empty prefix, which stands for the standard set, or one of the full 18 characters.
    if (!prefix.empty() && prefix.size() != TypeId::StdPrefix.size()) return TypeId::None;
    TypeId given(RT_FpType, prefix, std::string());
    std::string swappedPrefix = prefix;
    if (!swappedPrefix.empty()) {
        if (swappedPrefix[0] == '8') swappedPrefix[0] = '9';
        else if (swappedPrefix[0] == '9') swappedPrefix[0] = '8';
    }
    TypeId swapped(RT_FpType, swappedPrefix, std::string());
    // Both ids go down one scope per pass and so stay level. For 9000010000000000-2 the order is
    // 8000010000000000-2, 9000010000000000-2, 8000010000000000-1, 9000010000000000-1 and then the
    // standard set. At scope 0 the two are equal, so that set is searched once. A prefix that
    // starts with neither 8 nor 9 has equal ids from the start and is searched just as given. The
    // loop ends because lowerScope fails at scope 0 and for an invalid prefix.
    for (;;) {
        if (!(swapped == given)) {
            if (searchFpType(swapped, key)) return swapped;
            swapped.lowerScope();
        }
        if (searchFpType(given, key)) return given;
        if (!given.lowerScope()) return TypeId::None;
    }
}

const DpRef* TypeManager::searchDpRef(const std::string& prefix, int32_t dpType, int32_t key, int32_t member,
                                      bool followBase)
{
    // Rejects bad arguments before any file set is touched. Keys start at 0 and member numbers at
    // 1, which also keeps the unsigned cast at the end from changing the value.
    if ((!prefix.empty() && prefix.size() != TypeId::StdPrefix.size()) || key < 0 || member < 1) return nullptr;
    const TypeId found = searchFpType(prefix, key);
    if (!found) return nullptr;
    const FpType* profile = getFpType(found);
    if (!profile) return nullptr;
    if (followBase) {
        // Goes one step to the base, not up a whole chain; the member number then counts in the
        // base profile. Without a base profile there is no result, and the derived profile is not
        // tried instead.
        profile = getFpType(profile->getBase());
        if (!profile) return nullptr;
    }
    return profile->getDpRefByIndex(dpType, static_cast<uint32_t>(member));
}

TypeId TypeManager::searchVarType(const std::string& prefix, int32_t dpType, int32_t key, int32_t member,
                                  bool followBase)
{
    const DpRef* dpRef = searchDpRef(prefix, dpType, key, member, followBase);
    return dpRef ? dpRef->_typeId : TypeId::None;
}

std::string TypeManager::toFullTypeId(const TypeId& typeId, bool valueForm) const
{
    if (typeId == TypeId::None) return std::string();
    // The generic NV has one fixed URI with no driver or id in it, and no value form at all.
    if (typeId.isGenericNv()) return valueForm ? std::string() : restTypeGenericDp;
    std::string text = restTypePrefix;
    // The profile test comes first, so a profile gets fb/ even when the value form is asked for.
    // With driver type x, SNVT_temp at scope 0 gives /~/type/dp/x/0000000000000000-0/SNVT_temp.
    text += typeId.getType() == RT_FpType ? "fb/" : valueForm ? "value/" : "dp/";
    text += _driverType;
    text += '/';
    text += typeId.toString();
    return text;
}

TypeId TypeManager::toTypeId(const std::string& text) const
{
    std::string typeText;
    if (text.compare(0, restTypePrefix.size(), restTypePrefix) == 0) {
        // <kind>/<driver>/<type>: the kind word is not checked
        const size_t first = text.find('/', restTypePrefix.size());
        // A missing first slash is passed on as npos, because npos + 1 would wrap to 0 and search
        // the text from its start. In /~/type/dp/x/0000000000000000-0/SNVT_temp, first is the
        // slash before x and second the one after it; the slash inside the type text is left for
        // fromString.
        const size_t second = first == std::string::npos ? first : text.find('/', first + 1);
        if (second != std::string::npos && second > first + 1) {
            // Another driver name is just traced, and the type is still parsed.
            if (text.compare(first + 1, second - first - 1, _driverType) != 0) {
                if (Logger::_logLevel >= Logger::TRACE)
                    Logger::trace("[TypeManager::toTypeId] probably wrong driver in type '%s'\n",
                                  base::LogText::excerpt(text).c_str());
            }
            typeText = text.substr(second + 1);
        }
    } else {
        typeText = text;
    }
    TypeId typeId;
    // Reached for empty text, for a URI that lacks a part and for one with an empty driver name.
    // Other text without a usable type is not reported here but comes back as an invalid id.
    if (typeText.empty()) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("[TypeManager::toTypeId] wrong typeId '%s'\n", base::LogText::excerpt(text).c_str());
        return typeId;
    }
    typeId.fromString(typeText);
    return typeId;
}

// The insert stands last in the condition, so a type met while warnings are off is not marked and
// still gets its warning later. All conversions share the set: a type reported by jsonToRaw is not
// reported again by rawToJson. The operation name is used for the message alone.
const VarType* TypeManager::findConvertible(const TypeId& typeId, const char* operation)
{
    const VarType* type = getVarType(typeId);
    // A data point of an unknown type is converted on every read: one warning is enough.
    if (!type && Logger::_logLevel >= Logger::WARN && _unknownWarned.insert(typeId.toString()).second)
        Logger::warning("[TypeManager::%s] no NV or CP type '%s'\n", operation, typeId.toString().c_str());
    return type;
}

bool TypeManager::jsonToRaw(const TypeId& typeId, const json::Value& value, base::Buffer& out,
                            base::Endianess endianess, bool allowSeveralUnionMembers)
{
    const VarType* type = findConvertible(typeId, "jsonToRaw");
    if (!type) {
        out.setSize(0);
        return false;
    }
    return JsonConverter::jsonToRaw(*this, *type, value, out, endianess, allowSeveralUnionMembers);
}

bool TypeManager::jsonToRaw(const TypeId& typeId, const json::Value& value, base::Buffer& out)
{
    return jsonToRaw(typeId, value, out, _networkEndianess, hasUnionModeBit(UMB_SeveralMembers));
}

bool TypeManager::rawToJson(const TypeId& typeId, const base::Buffer& raw, json::Value& out,
                            base::Endianess endianess, bool allowSeveralUnionMembers)
{
    const VarType* type = findConvertible(typeId, "rawToJson");
    if (!type) {
        out.clear();
        return false;
    }
    return JsonConverter::rawToJson(*this, *type, raw, out, endianess, allowSeveralUnionMembers);
}

bool TypeManager::rawToJson(const TypeId& typeId, const base::Buffer& raw, json::Value& out)
{
    return rawToJson(typeId, raw, out, _networkEndianess, hasUnionModeBit(UMB_SeveralMembers));
}

Value TypeManager::accessValue(base::Endianess endianess, const TypeId& typeId, base::Buffer& buffer)
{
    // Looks the type up directly, not through findConvertible, so an unknown type gives no
    // conversion warning here. The handle is given pointers to this manager and to the caller's
    // buffer, so keep both alive while it is in use.
    return Value(this, endianess, getVarType(typeId), &buffer);
}

bool TypeManager::convert(base::Endianess endianess, const TypeId& typeId, base::Buffer& buffer, bool toHost)
{
    const VarType* type = findConvertible(typeId, "convert");
    // Without a type the buffer keeps its bytes, unlike jsonToRaw and rawToJson, which empty their
    // output.
    if (!type) return false;
    return toHost ? type->convertToHost(*this, endianess, buffer) : type->convertFromHost(*this, endianess, buffer);
}

} // namespace nvdefs
} // namespace kest
