/*
 * Loads the type definitions of one resource folder on demand and turns them into linked groups. A
 * look-up through getGroup starts loadResources, which collects what the builder delivers in a
 * pending list and registers it only after the whole file was read. Linking then runs in two
 * steps: format texts become structures and format variants, and after that the unions of types
 * and variants get their discriminator paths. Groups and load states are arrays indexed by the
 * resource kind, so a kind has to be checked before it is used as an index.
 */
#include "nvdefs/ResourceFileSet.h"

#include "nvdefs/EnumType.h"
#include "nvdefs/MemAggregate.h"
#include "nvdefs/MemNumeric.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"
#include "nvdefs/builder/ResourceBuilder.h"
#include "nvdefs/format/FormatParser.h"

#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/FileUtils.h"
#include "kest/util/StringUtils.h"

#include <set>

namespace kest {
namespace nvdefs {

using base::Logger;
using util::StringUtils;

namespace {

// The null for other kinds also serves loadResources as its range check, made before the kind is
// used as an array index.
const char* fileName(ResourceType kind)
{
    switch (kind) {
    case RT_Enum: return "enums";
    case RT_NvType: return "nvs";
    case RT_CpType: return "cps";
    case RT_FpType: return "fps";
    default: return nullptr;
    }
}

bool isKind(int32_t kind) { return kind >= RT_Enum && kind <= RT_FpType; }

// Compares by address and descends through aggregates only, so a member that is reached through a
// reference to another type counts as not contained.
bool contains(const Member* tree, const Member* member)
{
    if (tree == member) return true;
    if (!tree || tree->getKind() != Member::Aggregate) return false;
    for (const auto& child : static_cast<const MemAggregate*>(tree)->getMembers())
        if (contains(child.get(), member)) return true;
    return false;
}

} // namespace

const std::string ResourceFileSet::defaultDirectory = "res/nvdefs/";

// A null folder becomes an empty one, with which loadResources fails before it touches the disk.
ResourceFileSet::ResourceFileSet(const char* folder) : _folder(folder ? folder : "")
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[ResourceFileSet::ResourceFileSet] folder: %s\n", _folder.c_str());
}

ResourceFileSet::~ResourceFileSet() = default;

std::string ResourceFileSet::locateFolder(const std::string& baseDir, const std::string& prefix)
{
    // The files of a set without base directory are read below the default directory:
    // search there as well.
    const std::string& below = baseDir.empty() ? defaultDirectory : baseDir;
    // The prefix is tried as given first; the variants below are a fallback and cannot displace a
    // direct match.
    std::string folder = util::FileUtils::locateFolder(below, prefix, false);
    // Scopes 2, 5 and 6 mask the two top bits of byte 5 away, while a folder may carry them.
    if (folder.empty() && prefix.size() > 17 && (prefix[17] == '2' || prefix[17] == '5' || prefix[17] == '6')) {
        const int high = util::BinaryUtils::hexValue(prefix[10]);
        const int low = util::BinaryUtils::hexValue(prefix[11]);
        if (high >= 0 && low >= 0) {
            // The first variant with a folder wins. For a byte of 0x0C the search tries 0x8C, then
            // 0x4C, then 0xCC.
            for (int bits : {0x80, 0x40, 0xC0}) {
                const uint8_t byte = static_cast<uint8_t>((high << 4 | low) | bits);
                std::string variant = prefix;
                variant[10] = util::BinaryUtils::toHexChar(static_cast<uint8_t>(byte >> 4));
                variant[11] = util::BinaryUtils::toHexChar(static_cast<uint8_t>(byte & 0x0F));
                folder = util::FileUtils::locateFolder(below, variant, false);
                if (!folder.empty()) break;
            }
        }
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[ResourceFileSet::locateFolder] baseDir='%s' prefix='%s' ==> '%s'\n", baseDir.c_str(),
                      prefix.c_str(), folder.c_str());
    return folder.empty() ? prefix : folder;
}

// The caller owns the result. Null comes back only for a kind outside the four, which callers
// exclude beforehand.
ResourceGroup* ResourceFileSet::createGroup(ResourceType kind, ResourceFileSet* fileSet)
{
    switch (kind) {
    case RT_Enum: return new TResourceGroup<EnumType>(fileSet);
    case RT_NvType: return new TResourceGroup<NvType>(fileSet);
    case RT_CpType: return new TResourceGroup<CpType>(fileSet);
    case RT_FpType: return new ResourceGroupFp(fileSet);
    default: return nullptr;
    }
}

// Checks the dynamic class, which is what makes the static cast to FpType in registerType valid.
bool ResourceFileSet::isOfKind(ResourceType kind, const BaseType& type)
{
    switch (kind) {
    case RT_Enum: return dynamic_cast<const EnumType*>(&type) != nullptr;
    case RT_NvType: return dynamic_cast<const NvType*>(&type) != nullptr;
    case RT_CpType: return dynamic_cast<const CpType*>(&type) != nullptr;
    case RT_FpType: return dynamic_cast<const FpType*>(&type) != nullptr;
    default: return false;
    }
}

ResourceGroup* ResourceFileSet::findGroup(ResourceType kind) const
{
    return isKind(kind) ? _groups[kind].get() : nullptr;
}

// The result can be null when loading fails. It can also be a group filled only by items from
// another kind's file, since a failed load does not remove what is already there.
ResourceGroup* ResourceFileSet::getGroup(ResourceType kind, bool showWarnings, TypeManager& typeManager)
{
    if (!isKind(kind)) return nullptr;
    // A group that items of another file brought does not stand for the kind's own file.
    if (!_kinds[kind].loaded) loadResources(kind, showWarnings, typeManager);
    return _groups[kind].get();
}

bool ResourceFileSet::addType(ResourceType kind, BaseType* type)
{
    // Ownership is taken before the checks, so each early return deletes the type.
    std::unique_ptr<BaseType> owned(type);
    if (!type || !isKind(kind) || !isOfKind(kind, *type)) return false;
    // During a load the type is only queued, and loadResources registers it later. Outside a load
    // it enters its group at once, without the linking step.
    if (_pending) {
        _pending->emplace_back(kind, std::move(owned));
        return true;
    }
    registerType(kind, owned.release());
    return true;
}

void ResourceFileSet::registerType(ResourceType kind, BaseType* type)
{
    std::unique_ptr<ResourceGroup>& group = _groups[kind];
    if (!group) group.reset(createGroup(kind, this));
    // Only a type the group kept enters the key index.
    if (group->internalAddType(type) && kind == RT_FpType)
        static_cast<ResourceGroupFp*>(group.get())->addKey(static_cast<FpType*>(type));
}

bool ResourceFileSet::loadResources(ResourceType kind, bool showWarnings, TypeManager& typeManager)
{
    const char* name = fileName(kind);
    if (_folder.empty() || !name) return false;
    const std::string& baseDir = typeManager.getBaseDir();
    // The default directory already ends in a slash, while a base directory gets one here. Base
    // "data" and folder "F" give "data/F/nvs.xml" for the network variable kind; an empty base
    // gives "res/nvdefs/F/nvs.xml".
    const std::string path = (baseDir.empty() ? defaultDirectory : baseDir + "/") + _folder + "/" + name + ".xml";
    KindState& state = _kinds[kind];
    // The full path is compared, so a manager with another base directory gets a fresh attempt. If
    // the first attempt was silent, a later call that wants warnings still reports the file, once.
    if (state.missingPath == path) {
        // searched once already: neither the disk nor the log again
        if (showWarnings && !state.warned && Logger::_logLevel >= Logger::WARN)
            Logger::warning("[ResourceBuilder][%s] cannot load '%s'\n",
                            builder::ResourceBuilder::modeName(builder::ResourceBuilder::M_CollectStrings),
                            path.c_str());
        state.warned = state.warned || showWarnings;
        return false;
    }
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[ResourceFileSet::loadResources][%s] going to load %s\n", resourceTypeName(kind), path.c_str());

    Pending items;
    builder::ResourceBuilder resourceBuilder(*this);
    // From here addType fills the local list. The pointer must be cleared before this function
    // returns, because the list dies with it; on a failed load the queued types are deleted along
    // with the list.
    _pending = &items;
    const bool loaded = resourceBuilder.load(path, showWarnings);
    _pending = nullptr;
    if (!loaded) {
        if (resourceBuilder.isFileMissing()) {
            state.missingPath = path;
            state.warned = showWarnings;
        }
        return false;
    }

    // The vectors keep the order of the file, and the sets drop repeated ids so that no id is
    // linked twice.
    std::vector<std::string> varIds[5];
    std::set<std::string> seen[5];
    for (auto& item : items) {
        // The id is read before the type is handed over, as the group decides whether it keeps the
        // type.
        const std::string id = item.second->getId();
        const ResourceType itemKind = item.first;
        registerType(itemKind, item.second.release());
        if ((itemKind == RT_NvType || itemKind == RT_CpType) && !id.empty() && seen[itemKind].insert(id).second)
            varIds[itemKind].push_back(id);
    }
    // A file without types of its own kind still yields an empty group, so a successful load never
    // leaves getGroup with null.
    if (!_groups[kind]) _groups[kind].reset(createGroup(kind, this));
    // Set before linking, so that a look-up of this kind arriving during linking finds the group
    // instead of loading the file again.
    state.loaded = true;
    // Each var type is linked once, whichever file brought it.
    for (ResourceType varKind : {RT_NvType, RT_CpType})
        if (!varIds[varKind].empty())
            linkVarTypes(varKind, varIds[varKind], resourceBuilder.getDictionary(), typeManager);
    return true;
}

// Works in two passes, so that the variants of all listed types are in the group before
// discriminators are searched. Between the passes only ids are kept and looked up again, which
// avoids holding pointers while the group is being changed.
void ResourceFileSet::linkVarTypes(ResourceType kind, const std::vector<std::string>& ids,
                                   const Dictionary& dictionary, TypeManager& typeManager)
{
    ResourceGroup& group = *_groups[kind];
    std::vector<std::string> linked;
    for (const std::string& id : ids) {
        VarType* type = dynamic_cast<VarType*>(group.findType(id));
        if (!type) {
            if (Logger::_logLevel >= Logger::WARN) Logger::warning("[nvdefs] not a VarType: %s\n", id.c_str());
            continue;
        }
        linked.push_back(id);
        for (std::string& variant : buildFormats(*type, group, dictionary, typeManager))
            linked.push_back(std::move(variant));
    }
    for (const std::string& id : linked) {
        BaseType* type = group.findType(id);
        VarType* varType = dynamic_cast<VarType*>(type);
        if (!varType) {
            if (type && Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] not a VarType: %s\n", type->_typeId.toString().c_str());
            continue;
        }
        if (varType->_root) findUnionDiscriminators(*varType, varType->_root.get(), std::string(), group);
    }
}

// The format with the empty key becomes the type's own; every other key yields a copy of the type
// under an extended id. A type "105" with the keys "" and "x" keeps the first format and gains the
// variant "105-x". A text that fails to parse is skipped without affecting the others. Returns the
// ids of the variants.
std::vector<std::string> ResourceFileSet::buildFormats(VarType& type, ResourceGroup& group,
                                                       const Dictionary& dictionary, TypeManager& typeManager)
{
    std::vector<std::string> variants;
    for (const auto& entry : type._formats) {
        const std::string& key = entry.first;
        format::FormatParser parser;
        if (!parser.parse(entry.second)) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] could not build format structure for '%s': %s\n", key.c_str(),
                                parser._error.c_str());
            continue;
        }
        std::unique_ptr<Format> format = std::move(parser._result);
        if (!format) {
            if (Logger::_logLevel >= Logger::ERROR)
                Logger::error("[nvdefs] no format structure for %s\n", key.c_str());
            continue;
        }
        format->_key = key;
        format->_text = entry.second;
        if (key.empty()) {
            type.setFormat(format.release());
            continue;
        }
        std::unique_ptr<VarType> variant(type.clone(true));
        variant->_typeId.setId(type.getId() + "-" + key);
        variant->setFlag(BaseType::F_FormatVariant);
        // Works on the copy, so the base type keeps its own scaling and units. It must run before
        // the format is released on the next line.
        if (variant->_root) applyFormatFields(*variant->_root, *format, dictionary, typeManager);
        variant->setFormat(format.release());
        variants.push_back(variant->getId());
        group.internalAddType(variant.release());
    }
    return variants;
}

void ResourceFileSet::applyFormatFields(Member& root, const Format& format, const Dictionary& dictionary,
                                        TypeManager& typeManager)
{
    // Nested formats are unwrapped down to the first node of another type; only a formatted string
    // carries fields to apply.
    const format::FormatBase* node = &format;
    while (node && node->_type == format::FT_Format) node = static_cast<const Format*>(node)->_root.get();
    if (!node || node->_type != format::FT_FormattedString) return;
    for (const auto& field : static_cast<const format::FormattedString*>(node)->_args) {
        const Member* found = root.findMemberAtPath(typeManager, field->_path);
        if (!found) {
            if (Logger::_logLevel >= Logger::WARN) Logger::warning("no member at path %s\n", field->_path.c_str());
            continue;
        }
        const format::Field::Scaling* scaling = field->findScaling();
        // The kind test is also what permits the cast to MemNumeric further down.
        if (!scaling || (found->getKind() != Member::Scalar && found->getKind() != Member::Float)) continue;
        // Through a reference the path reaches another type, which all its users share.
        if (!contains(&root, found)) {
            if (Logger::_logLevel >= Logger::WARN)
                Logger::warning("[nvdefs] member at path %s lies in a referenced type, left unchanged\n",
                                field->_path.c_str());
            continue;
        }
        MemNumeric* member = const_cast<MemNumeric*>(static_cast<const MemNumeric*>(found));
        // A factor of 1 with an offset of 0 changes nothing and leaves the scaling the member
        // already has.
        if (scaling->factor != 1.0 || scaling->offset != 0.0)
            member->getDisplayScaling() = std::make_pair(scaling->factor, scaling->offset);
        // A negative index keeps the member's present unit, whereas an index without a dictionary
        // entry clears it.
        if (scaling->index >= 0) {
            auto unit = dictionary.find(StringUtils::toString(scaling->mode) + "-" + StringUtils::toString(scaling->index));
            member->_unit = unit == dictionary.end() ? std::string() : unit->second;
        }
    }
}

// Walks the member tree depth first and builds the dotted path on the way: aggregate "b" below
// root "a" is looked up as "a.b". An unnamed root adds nothing, so its child is simply "b".
void ResourceFileSet::findUnionDiscriminators(const VarType& type, Member* member, const std::string& parentPath,
                                              const ResourceGroup& group)
{
    if (!member || member->getKind() != Member::Aggregate) return;
    MemAggregate* aggregate = static_cast<MemAggregate*>(member);
    const std::string path = parentPath.empty() ? member->getProgName() : parentPath + "." + member->getProgName();
    if (aggregate->isUnion()) {
        std::string discriminator = type.findUnionDiscriminator(path, group);
        // Without a result the union keeps the discriminator path it had.
        if (!discriminator.empty()) {
            aggregate->_discriminatorPath = discriminator;
        } else if (Logger::_logLevel >= Logger::DEBUG) {
            Logger::debug("[nvdefs] %s: no discriminator for union at %s\n", type._typeId.toString().c_str(),
                          path.c_str());
        }
    }
    // Descends into unions too, so a union nested in another gets its own search.
    for (const auto& child : aggregate->getMembers()) findUnionDiscriminators(type, child.get(), path, group);
}

} // namespace nvdefs
} // namespace kest
