/*
 * Turns the lists a CFileImporter has read into a Device that owns its function blocks, data
 * points and configuration properties. getDeviceFromImporter fixes the order: blocks from the
 * self-documentation, the virtual block, data points from NVs, properties from NVs, then
 * properties from template files. Each step leans on the one before, because later records name
 * blocks and data points by number. Those numbers are resolved through _fbByHandle and
 * _dpByHandle, which hold plain pointers into the device and are filled only while one import
 * runs. Whatever finds no block of its own goes to the virtual block.
 */
#include "fileimport/DeviceCreator.h"

#include "fileimport/CFileImporter.h"
#include "fileimport/Util.h"
#include "kest/base/Buffer.h"
#include "kest/base/JsonSchema.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/json/JsonFileReader.h"
#include "kest/json/Value.h"
#include "kest/schema/Device.h"
#include "kest/schema/fragment/DeviceDp.h"
#include "kest/schema/fragment/DeviceFb.h"
#include "kest/schema/fragment/deviceaddress/Object.h"
#include "kest/schema/fragment/dp/cfg/DriverCpCfg.h"
#include "kest/util/BinaryUtils.h"
#include "kest/util/DateTimeUtils.h"
#include "nvdefs/FpType.h"
#include "nvdefs/Member.h"
#include "nvdefs/TypeManager.h"
#include "nvdefs/VarType.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

namespace kest {
namespace fileimport {

using base::Logger;
using nvdefs::TypeId;
using schema::Device;
using schema::fragment::DeviceDp;
using schema::fragment::DeviceFb;
using schema::fragment::dp::DriverDpCfgBase;
using schema::fragment::dp::cfg::DriverCpCfg;
namespace fs = std::filesystem;

// These two keys form the address object of a property that lives in a value file.
// setFileCpAddress writes them and addDpToFb reads them back to make a key unique, so both sides
// must use the same names.
const std::string DeviceCreator::s_FILE_CP_FILE_INDEX = "fileIndex";
const std::string DeviceCreator::s_FILE_CP_FILE_OFFSET = "fileOffset";
const std::string DeviceCreator::str_defaultTypePrefix = "/~/type/app/LON/";
const std::string DeviceCreator::str_virtualFbLabel = "VirtualFb";
const std::string DeviceCreator::str_virtualFbDescription = "Virtual Functional Block";
const std::string DeviceCreator::str_virtualFbType = "0000000000000000-0/VirtualFb";
const std::string DeviceCreator::str_useExtendedCommandSet = "UseExtendedCommandSet";
const std::string DeviceCreator::str_templateUrl = "TemplateUrl";
const std::string DeviceCreator::str_bindingConstraints = "BindingConstraints";
const std::string DeviceCreator::str_fileCpNamePrefix = "CP_";
const std::string DeviceCreator::str_noType = "string";

namespace {

// GetFbsFromSelfdoc accepts a text only with this start, then one character of any kind, then '@'
// at position 4; the block list begins at position 5.
const char* const str_selfDocStart = "&3.";
const char* const str_true = "true";
const char* const str_false = "false";
const char* const str_typeRoot = "/~/type/";
const char* const str_lonSuffix = "/LON/";
const char* const str_fbProfileScope = "-6";
// NV self-documentation and template records are read through buffers of this size.
const unsigned TextBufferSize = 10000;
// A longer name ends the block list; blocks made before it stay.
const size_t MaxFbNameLength = 9999;
const uint32_t MaxDpLength = 65535; // the range a data point's "length" may have

// Network Config fields the template reads.
const unsigned NcBindingConstraints = 20;
const unsigned NcMaxDynamicDp = 23;
const unsigned NcExtendedCommandSet = 25;
const unsigned NcBindingConstraintsOverride = 26;
const unsigned NcMaxDynamicFb = 43;

// Property flag bits: 0x80 marks the byte as valid, each mask must be fully set.
const uint8_t CpFlagsValid = 0x80;
// Each mask carries the 0x80 bit as well as its own, for example 0x84 = 0x80 + 0x04, so a
// comparison with the whole mask fails for a byte that lacks the valid bit.
const uint8_t CpConstant = 0x84;
const uint8_t CpDeviceSpecific = 0xA0;
const uint8_t CpManufacturerOnly = 0x90;
const uint8_t CpDisableFb = 0x81;
const uint8_t CpOfflineDevice = 0x82;
const uint8_t CpRequireReset = 0x88;

// Suffix of keys that nothing else makes unique; counts for the whole process.
std::atomic<uint32_t> keyCounter{0};

// Saturates instead of wrapping: an unsigned index of 4294967295 becomes 2147483647, not -1. That
// matters for handles, because addDpToFb reads a negative handle as "no NV".
int32_t toInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A text shorter than the prefix compares unequal, so no length check is needed before the call.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Stores an owned value under the key; a value stored there before is deleted.
template <class Map, class T>
void storeOwned(Map& map, const std::string& key, T* value)
{
    // The map makes a null slot for a new key, and deleting null does nothing. The value passed
    // must not be the one already in the slot, since it would be deleted and then stored.
    auto& slot = map[key];
    delete slot;
    slot = value;
}

// Joined text of decoded chunks as a C string would hold it, cut as a buffer of `limit`
// bytes cuts it. A buffer of the measured size holds the same as a larger one.
std::string joinText(const std::vector<text_rec>& chunks, unsigned limit)
{
    // Two calls are needed: the first only measures, the second copies. The measured size counts
    // the closing NUL, so a limit of 10000 leaves at most 9999 characters. Without chunks the size
    // is 0 and the result is empty.
    unsigned length = 0;
    CFileImporter::process_data(chunks, &length, nullptr, 0);
    const unsigned size = std::min(length, limit);
    if (size == 0) return std::string();
    std::vector<char> buffer(size, '\0');
    CFileImporter::process_data(chunks, nullptr, buffer.data(), size);
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

// Returns 0 for an NV that is not an snvt_def; callers take only values above 0 as a standard
// type.
uint32_t standardTypeIndex(const nv_def& nv)
{
    const snvt_def* snvt = dynamic_cast<const snvt_def*>(&nv);
    return snvt ? snvt->snvt_index : 0;
}

// An array_size of 0 marks a plain NV and counts as one element. An array_size of 1 also gives one
// element, but callers still pass an element index for it, so its label gets "[0]".
int64_t elementCount(const nv_mt_header& header)
{
    return header.array_size != 0 ? header.array_size : 1;
}

// The cap comes before the cast, so a huge byte_size cannot turn into a negative length.
int32_t lengthOf(const nv_mt_header& header)
{
    return static_cast<int32_t>(std::min(header.byte_size, MaxDpLength));
}

// The elements of an NV that are built: all of them, unless a damaged file gives more
// than a list may hold or more bytes than one NV may take.
int64_t builtElements(const nv_mt_header& header)
{
    // A length of 0 is divided as 1, and the quotient is raised to at least 1, so an NV of zero
    // length or of more than MaxNvBytes still yields one element.
    const int64_t byBytes = DeviceCreator::MaxNvBytes / std::max<int64_t>(lengthOf(header), 1);
    return std::min({elementCount(header), static_cast<int64_t>(DeviceCreator::MaxListSize),
                     std::max<int64_t>(byBytes, 1)});
}

// The id that serves the element, dropped when more than one remains or this is the
// last element: ids are used up one per element, the last serves all remaining ones.
int32_t takeId(std::deque<int32_t>& ids, int64_t element, int64_t count)
{
    // The list must not be empty. With ids 3, 5 and four elements, element 0 takes 3 and drops it,
    // elements 1 and 2 take 5 and leave it, and element 3 takes 5 and drops it.
    const int32_t id = ids.front();
    if (ids.size() > 1 || element == count - 1) ids.pop_front();
    return id;
}

// A data point or, with isCp, a property of one NV element: what both take from the NV.
std::unique_ptr<DeviceDp> nvElement(const nv_mt_header& header, int32_t handle, const std::string& description,
                                    bool isCp, const char* step)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DeviceCreator::%s: Add Dp with Index: %d\n", step, handle);
    // The unique_ptr owns the new object until addDpToFb stores it in a block; a return on the way
    // there frees it.
    std::unique_ptr<DeviceDp> dp(new DeviceDp(isCp));
    DriverDpCfgBase& cfg = dp->getCfgChangeable();
    cfg.setType(isCp ? DriverDpCfgBase::str_cpType : DriverDpCfgBase::str_dpType);
    cfg.setDescription(description);
    cfg.setHandle(handle);
    cfg.setDirection(header.bind_field4 != 0 ? DriverDpCfgBase::DIR_OUT : DriverDpCfgBase::DIR_IN);
    cfg.setPollRate(0);
    cfg.setPersistent(isCp);
    cfg.setLength(lengthOf(header));
    if (isCp) cfg.setHidden(true);
    // The address is a plain number that falls as the handle rises, so neighbouring elements of
    // one NV get neighbouring addresses. Properties from value files get an object here instead,
    // and addDpToFb tells the two apart.
    cfg.getAddress() = static_cast<int64_t>(DeviceCreator::SelectorBase) - handle;
    return dp;
}

// A member that is not an integer counts as 0, so the key suffix built from it is still well
// formed.
int64_t integerMember(const json::Value& object, const std::string& name)
{
    const json::Value& member = object[name];
    return member.isInteger() ? member.asInt64() : 0;
}

// True when `inner` names `root` itself or something below it (both canonical).
bool isBelow(const fs::path& root, const fs::path& inner)
{
    // Compares whole path components rather than text. With the root /data/res, the path
    // /data/res/a.json is below it, but /data/res2/a.json is not, although its text starts the
    // same way.
    auto r = root.begin();
    auto i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        // A trailing separator shows as an empty last component.
        if (r->empty()) continue;
        if (i == inner.end() || *r != *i) return false;
    }
    return true;
}

// Walks through the device itself instead of the handle indexes, so it also works when no import
// is running. The first match in map order wins. Both output pointers may be null, and they are
// left untouched when nothing is found.
DeviceDp* findDpByHandle(Device& device, int64_t handle, DeviceFb** holder, std::string* key)
{
    for (auto& fbEntry : device.getFb()) {
        DeviceFb* fb = fbEntry.second;
        if (!fb) continue;
        for (auto& dpEntry : fb->getDp()) {
            DeviceDp* dp = dpEntry.second;
            if (!dp || dp->getCfg().getHandle() != handle) continue;
            if (holder) *holder = fb;
            if (key) *key = dpEntry.first;
            return dp;
        }
    }
    return nullptr;
}

// Gives null when the device has no virtual block; addDpToFb then drops the data point it is
// handed.
DeviceFb* virtualFb(Device& device)
{
    auto it = device.getFb().find(DeviceCreator::str_virtualFbLabel);
    return it != device.getFb().end() ? it->second : nullptr;
}

// The parts of a property's self-documentation or template record.
} // namespace

// A null resDir is kept as an empty text, which isInsideResDir reads as the current folder. A null
// or empty typeScope selects the default prefix, while a scope "abc" gives "/~/type/abc/LON/".
// With a null type manager the import still runs, but values stay untyped.
DeviceCreator::DeviceCreator(nvdefs::TypeManager* typeManager, const char* resDir, const char* typeScope,
                             bool arrayIndexInKeys)
    : _typeManager(typeManager), _resDir(resDir ? resDir : ""),
      _typePrefix(typeScope && *typeScope ? str_typeRoot + std::string(typeScope) + str_lonSuffix
                                          : str_defaultTypePrefix),
      _arrayIndexInKeys(arrayIndexInKeys)
{
}

DeviceCreator::~DeviceCreator() = default;

// When the id is not valid or no file is found, the device still receives its virtual block and
// the result is false. True means that a file was found and could be opened, not that it was read
// to its end.
bool DeviceCreator::getDeviceFromXIF(Device& device, const base::ProgId& progId)
{
    const std::string id = progId.toString();
    if (Logger::_logLevel >= Logger::INFO) Logger::info("DeviceCreator::GetDeviceFromXIF: ProgId: '%s'\n", id.c_str());
    std::string path;
    bool result = false;
    if (progId.isValid() && Util::findXifFile(progId, path, _resDir.c_str())) {
        result = getDeviceFromXifFile(device, path);
    } else {
        addVirtualFb(device);
    }
    if (Logger::_logLevel >= Logger::INFO)
        Logger::info("DeviceCreator::GetDeviceFromXIF: ProgId: '%s' Created FBs: %d\n", id.c_str(),
                     static_cast<int>(device.getFb().size()));
    return result;
}

bool DeviceCreator::getDeviceFromXifFile(Device& device, const std::string& path)
{
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DeviceCreator::getDeviceFromXifFile 1: %s\n", base::LogText::excerpt(path).c_str());
    // A folder opens as a stream here: only a file counts.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // The importer's constructor reports a failure only in the log, so opening the file once
    // beforehand is what lets this method return false for an unreadable one.
    std::FILE* probe = std::fopen(path.c_str(), "r");
    if (!probe) return false;
    std::fclose(probe);

    // Read errors are the reader's to log: what was read is built all the same.
    const CFileImporter importer(path.c_str());
    getDeviceFromImporter(device, importer, path);
    return true;
}

void DeviceCreator::getDeviceFromImporter(Device& device, const CFileImporter& importer, const std::string& path)
{
    const xif_global_info& info = importer.global_info;
    // The id read from the file is used from here on, for the metadata and for type searches, not
    // the id by which the file may have been looked up.
    base::ProgId progId;
    progId.set(info.program_id);
    Device::Meta& meta = *device.getMeta();
    meta.setProgramId(progId.toString());
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DeviceCreator::getDeviceFromXifFile 2: program id: %s\n", progId.toString().c_str());

    int32_t fbCount = 0;
    // The largest possible limit means that joinText adds no cut of its own; only the one made in
    // process_data remains. The NV texts further down are limited to TextBufferSize instead.
    const std::string selfDoc = joinText(info.self_doc, std::numeric_limits<unsigned>::max());
    if (!selfDoc.empty()) {
        meta.setDescription(selfDoc);
        if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("DeviceCreator::getDeviceFromXifFile 3:\n");
        // The count returned here is the exclusive upper bound for block numbers in the later
        // records. It stays 0 without self-documentation, and then GetIdRange refuses any block
        // number.
        fbCount = GetFbsFromSelfdoc(device, selfDoc, progId);
    }
    const xif_network_config& nc = info.network_config;
    meta.setMaxDynamicFb(toInt32(nc.field(NcMaxDynamicFb)));

    device.addExtension();
    schema::Object::Extension& extension = *device.getExtension();
    auto* address = new schema::fragment::deviceaddress::Object();
    // The flag is stored as the text "true" or "false", not as a boolean, and goes both into the
    // extension and into the address object.
    const char* extended = nc.field(NcExtendedCommandSet) != 0 ? str_true : str_false;
    extension[str_useExtendedCommandSet] = extended;
    address->getValue()[str_useExtendedCommandSet] = json::Value(extended);
    extension[str_templateUrl] = path;
    if (nc.field(NcBindingConstraints) != 0) {
        // Field 20 decides whether an entry is written, and a nonzero field 26 replaces its value.
        // With 20 = 2 and 26 = 5 the text is "5"; with 26 = 0 it is "2"; with 20 = 0 nothing is
        // written, whatever field 26 holds.
        const uint32_t n = nc.field(NcBindingConstraintsOverride) != 0 ? nc.field(NcBindingConstraintsOverride)
                                                                        : nc.field(NcBindingConstraints);
        const std::string text = std::to_string(n);
        extension[str_bindingConstraints] = text;
        address->getValue()[str_bindingConstraints] = json::Value(text);
    }
    meta.setAddress(address);

    // Must come before indexDevice. Storing a block under a label that exists deletes the earlier
    // block, and a pointer to it in the index would be left dangling.
    addVirtualFb(device);
    // The blocks are all there: from here on they are found by handle.
    indexDevice(device);
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("DeviceCreator::getDeviceFromXifFile 4:\n");
    // Data points go first because a property of kind 2 names its data point by handle, and
    // getRelatedFb finds it only once addDpToFb has entered it in _dpByHandle.
    const int64_t nvTotal = InitDpsFromXIF(device, importer, fbCount);
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("DeviceCreator::getDeviceFromXifFile 5:\n");
    InitCpsFromXIF(device, importer, progId, fbCount, nvTotal);
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("DeviceCreator::getDeviceFromXifFile 6:\n");
    InitFileCpsFromXIF(device, importer, progId, fbCount, nvTotal);
    if (Logger::_logLevel >= Logger::DEBUG) Logger::debug("DeviceCreator::getDeviceFromXifFile 7:\n");
    // The indexes point into this device without owning anything, so they are emptied before the
    // caller can change or delete it.
    _fbByHandle.clear();
    _dpByHandle.clear();

    // Signed: a file may declare fewer dynamic places than it has NV elements.
    const int64_t free = static_cast<int64_t>(nc.field(NcMaxDynamicDp)) - nvTotal;
    meta.setMaxDynamicDp(toInt32(std::max<int64_t>(free, 0)));
}

bool DeviceCreator::getDeviceFromTemplate(Device& device, const std::string& path)
{
    const std::string shown = base::LogText::excerpt(path);
    if (Logger::_logLevel >= Logger::INFO)
        Logger::info("DeviceCreator::getDeviceFromTemplate: File: '%s'\n", shown.c_str());
    if (path.empty()) return false;
    std::error_code ec;
    // Resolves links and ".." parts, so the folder check sees the real place of the file. The same
    // resolved path is then loaded, not the one passed in.
    const fs::path file = fs::canonical(path, ec);
    if (!ec && !isInsideResDir(file.native())) {
        if (Logger::_logLevel >= Logger::WARN)
            Logger::warning("DeviceCreator::getDeviceFromTemplate: File: '%s' is outside the resource folder\n",
                            shown.c_str());
        return false;
    }
    json::Value value;
    // When the path could not be resolved, ec is set and the load is skipped; a file that does not
    // exist is therefore reported with the same message as one that cannot be parsed.
    if (ec || !json::JsonFileReader().load(file.c_str(), value)) {
        if (Logger::_logLevel >= Logger::WARN) Logger::warning("failed to parse devConfig file '%s'\n", shown.c_str());
        return false;
    }
    base::JsonParsingStack stack;
    return device.fromJson(value, stack);
}

// Expects a path that is already canonical, because isBelow compares components as they stand. If
// the resource folder itself cannot be resolved, the answer is false and no template is accepted.
bool DeviceCreator::isInsideResDir(const std::string& path) const
{
    std::error_code ec;
    const fs::path root = fs::canonical(_resDir.empty() ? std::string(".") : _resDir, ec);
    if (ec) return false;
    return isBelow(root, fs::path(path));
}

// Reads digits up to the first other character, which is consumed and handed back as the
// terminator: "12,5" gives 12 and ',' and leaves the cursor on 5. Without a digit the value is 0.
// There is no sign, so the result is never negative, and callers rely on this when they check only
// the upper bound.
int32_t DeviceCreator::GetNumber(TextCursor& cursor, char& terminator)
{
    int64_t value = 0;
    while (isDigit(cursor.peek())) {
        // The limit is applied after each digit, so the product stays far inside 64 bits however
        // many digits follow; the remaining digits are still consumed.
        value = std::min<int64_t>(value * 10 + (cursor.take() - '0'), std::numeric_limits<int32_t>::max());
    }
    terminator = cursor.take();
    return static_cast<int32_t>(value);
}

// Reads one id field. With a bound of 10, "2~5" gives 2, 3, 4, 5, and "2/4/6" gives 2, 4, 6. "2.7"
// gives only 2. "2-5" is the same as "2~5" when dashIsRange is set and gives only 2 otherwise. The
// terminator left behind is the character after the field, from which callers see how the record
// goes on.
bool DeviceCreator::GetIdRange(TextCursor& cursor, int64_t bound, bool dashIsRange, IdList& ids, char& terminator)
{
    // Ids beyond MaxListSize are dropped silently, so a damaged file cannot make the list grow
    // without limit.
    const auto add = [&ids](int32_t id) {
        if (ids.size() < static_cast<size_t>(MaxListSize)) ids.push_back(id);
    };
    const int32_t first = GetNumber(cursor, terminator);
    // The bound is exclusive and numbers start at 0, so with a bound of 0 no id is accepted.
    if (first >= bound) return false;
    if (terminator == '~' || (terminator == '-' && dashIsRange)) {
        const int32_t last = GetNumber(cursor, terminator);
        if (last >= bound || last < first) return false;
        // The counter has 64 bits because last may be the largest 32-bit value, which a 32-bit
        // counter could not step past. The size test ends the loop early instead of running
        // through a huge range in which nothing more is added.
        for (int64_t id = first; id <= last && ids.size() < static_cast<size_t>(MaxListSize); ++id)
            add(static_cast<int32_t>(id));
        return true;
    }
    if (terminator == '-') {
        const int32_t second = GetNumber(cursor, terminator);
        if (second >= bound) return false;
        add(first);
        return true;
    }
    add(first);
    // The further numbers are read only to move the cursor past them, so that the terminator
    // belongs to the end of the field.
    if (terminator == '.') {
        while (terminator == '.') GetNumber(cursor, terminator);
        return true;
    }
    if (terminator == '/') {
        bool added = false;
        while (terminator == '/') {
            const int32_t next = GetNumber(cursor, terminator);
            // An id at or above the bound is skipped on its own and does not end the list.
            if (next < bound) {
                add(next);
                added = true;
            }
        }
        return added;
    }
    return true;
}

// Makes the blocks listed in the device's self-documentation and returns how many numbers were
// given out. "&3.2@0Node,3[2Lamp;" gives "Node" with handle 0, then "Lamp[0]" and "Lamp[1]" with
// handles 1 and 2, the latter two sharing profile key 3. A ',' after a name leads to the next
// entry; anything else ends the list.
int32_t DeviceCreator::GetFbsFromSelfdoc(Device& device, const std::string& text, const base::ProgId& progId)
{
    if (text.size() <= 4 || !startsWith(text, str_selfDocStart) || text[4] != '@') return 0;
    const std::string prefix = progId.toString() + str_fbProfileScope;
    TextCursor cursor{text, 5};
    int32_t fbIndex = 0;
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(cursor.peek()))) cursor.take();
        char terminator = '\0';
        const int32_t key = GetNumber(cursor, terminator);
        int32_t count = 0;
        // The name begins with the key's terminator, or after "[" with the count's unless
        // that is "]".
        bool nameAtTerminator = true;
        if (terminator == '[') {
            count = GetNumber(cursor, terminator);
            nameAtTerminator = terminator != ']';
        }
        // GetNumber has consumed the first character of the name, so the cursor steps back. This
        // also matters for an entry without a name: in "0,3" the comma has to be seen again as the
        // end of an empty name, or the next entry would be taken for the name.
        if (nameAtTerminator && terminator != '\0') --cursor.pos;
        const size_t start = std::min(cursor.pos, text.size());
        size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos) end = text.size();
        if (end - start > MaxFbNameLength) break;
        const std::string name = text.substr(start, end - start);
        cursor.pos = end;
        const char nameEnd = cursor.take();

        TypeId profile;
        if (_typeManager) {
            profile = _typeManager->searchFpType(prefix, key);
            if (Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("DeviceCreator::GetFbsFromSelfdoc: SearchFpType with Prefix: %s, typeId: %d has %s "
                              "found a type with: '%s'\n",
                              prefix.c_str(), key, profile ? "" : "NOT",
                              profile ? _typeManager->toFullTypeId(profile, false).c_str() : "");
        }
        // Without a count, or with a count of 0, the entry stands for one block whose label has no
        // index.
        const int32_t blocks = count > 0 ? count : 1;
        for (int32_t i = 0; i < blocks && fbIndex < MaxListSize; ++i, ++fbIndex) {
            // The label falls back from the name in the file to the profile's id and then to the
            // running number, so a block always has a text to be stored under.
            const std::string baseName = !name.empty() ? name : profile ? profile.getId() : std::to_string(fbIndex);
            const std::string label = count > 0 ? addArrayIndex(baseName, i) : baseName;
            auto* fb = new DeviceFb();
            DeviceFb::Meta& meta = fb->getMeta();
            meta.setHandle(fbIndex);
            meta.setDescription(profile ? profile.getId() : baseName);
            meta.setLabel(label);
            // The prefix is the part that getTypeIdByFbMemberIndex and getTypeIdByCpMemberIndex
            // strip again to find the profile. Without a profile the label takes its place in the
            // type.
            meta.setType(_typePrefix + (profile ? profile.toString() : label));
            // A label that occurs twice replaces the earlier block, while fbIndex goes on rising,
            // so the handles of later blocks still match their position in the text.
            storeOwned(device.getFb(), label, fb);
        }
        if (nameEnd != ',') break;
    }
    return fbIndex;
}

// Makes a data point for each built element of the NVs that are not properties. The return value
// also counts the NVs skipped here, because it serves as the bound for NV numbers and as the
// number of places in use.
int64_t DeviceCreator::InitDpsFromXIF(Device& device, const CFileImporter& importer, int32_t fbCount)
{
    int64_t total = 0;
    for (const auto& nv : importer.nv_list) {
        const nv_mt_header& header = nv->header;
        const int64_t elements = elementCount(header);
        // Added before the property test and from the declared count, not the built one, so
        // skipped NVs and elements over the limit are included.
        total += elements;
        const std::string text = joinText(nv->self_doc, TextBufferSize);
        IdList ids;
        int32_t member = 0;
        bool base = false;
        bool changeable = false;
        std::string description;
        if (!text.empty() && text[0] == '@') {
            TextCursor cursor{text, 1};
            char terminator = '\0';
            // In "@0|2?Level" with at least one block, the id list is 0, '|' selects the base
            // profile, 2 is the member number and '?' marks the type as changeable; the
            // description comes from what follows. With '#' in place of '|' the member is looked
            // up in the profile itself.
            if (GetIdRange(cursor, fbCount, true, ids, terminator) && (terminator == '#' || terminator == '|')) {
                base = terminator == '|';
                member = GetNumber(cursor, terminator);
                changeable = terminator == '?';
            }
            description = cursor.rest();
        } else if ((!text.empty() && text[0] == '&') || header.bind_field13 != 0) {
            // InitCpsFromXIF sorts by the same rules the other way round: '@' makes a data point
            // even when bind_field13 is set, and '&' makes a property. An NV therefore ends up in
            // exactly one of the two passes.
            continue; // a configuration property
        } else {
            description = text;
        }

        const int64_t count = builtElements(header);
        const bool hasStandardType = _typeManager && standardTypeIndex(*nv) > 0;
        const TypeId standardType = hasStandardType ? getStandardType(*nv) : TypeId();
        for (int64_t i = 0; i < count; ++i) {
            const int32_t handle = toInt32(static_cast<int64_t>(header.index) + i);
            std::unique_ptr<DeviceDp> dp = nvElement(header, handle, description, false, "InitDpsFromXIF");
            dp->getCfgChangeable().setDynamicType(changeable ? DriverDpCfgBase::DT_CHANGEABLE : DriverDpCfgBase::DT_STATIC);

            DeviceFb* fb = nullptr;
            // A number that leads to no block leaves fb null, and the next line puts the data
            // point into the virtual block.
            if (!ids.empty()) fb = fbByHandle(takeId(ids, i, count));
            if (!fb) fb = virtualFb(device);
            std::string memberName;
            // Called even when the NV has a standard type, since it also supplies the member name
            // that becomes the key.
            TypeId type = fb ? getTypeIdByFbMemberIndex(fb->getMeta().getType(), member, base, memberName) : TypeId();
            // A standard type of the NV itself wins over the profile's.
            if (hasStandardType) type = standardType;
            // The -1 tells addDpToFb that this is not an array element, so no index is appended.
            addDpToFb(header.name, memberName, std::move(dp), fb, type, header.array_size != 0 ? i : -1);
        }
    }
    return total;
}

// Reads a property's grammar from an NV text or a template record. The record "1,2,3", a flag byte
// 0x84 and then ",5,2,4;" gives kind 1, block 2, scope '3', flags 0x84, index 5, size 2 and count
// 4. Fields that the text does not reach keep the defaults of CpGrammar. False is returned only
// for template records, which must have a comma after the kind and after the ids.
bool DeviceCreator::ParseCpGrammar(TextCursor& at, int32_t fbCount, int64_t nvTotal, bool templateRecord,
                                   CpGrammar& cp)
{
    char terminator = '\0';
    cp.kind = GetNumber(at, terminator);
    if (templateRecord && terminator != ',') return false;
    bool more = true;
    if (terminator == ',' && (cp.kind == 1 || cp.kind == 2)) {
        // Kind 1 counts blocks and kind 2 counts NV elements, hence the two bounds. The result is
        // not needed: an empty id list later leads to the virtual block, and the terminator alone
        // decides whether the record goes on.
        GetIdRange(at, cp.kind == 1 ? fbCount : nvTotal, false, cp.ids, terminator);
        more = terminator == ',';
        if (templateRecord && !more) return false;
    } else if (cp.kind == 0) {
        // For kind 0 the id field is empty, as in "0,,3": GetNumber has taken the first comma and
        // this takes the second, so the scope is read next.
        at.take(); // the empty id field
    }
    if (more) {
        if (!at.atEnd()) cp.scope = at.take();
        // The flags are one raw byte, not digits, and may have the top bit set; the cast keeps its
        // bits whatever the sign of char.
        if (!at.atEnd()) cp.flags = static_cast<uint8_t>(at.take());
        if (at.peek() == ',') {
            at.take();
            cp.index = GetNumber(at, terminator);
            // A template record goes on with the size and count of its values.
            if (templateRecord && terminator == ',') {
                cp.size = GetNumber(at, terminator);
                if (terminator == ',') cp.count = GetNumber(at, terminator);
            }
        }
    }
    cp.description = at.rest();
    return true;
}

// Makes a hidden, persistent property for each built element of the NVs that InitDpsFromXIF
// skipped. One cursor runs through the NV value file over the whole loop, so the order of nv_list
// decides which bytes an element gets.
bool DeviceCreator::InitCpsFromXIF(Device& device, const CFileImporter& importer, const base::ProgId& progId,
                                   int32_t fbCount, int64_t nvTotal)
{
    base::Buffer nvValues;
    ValueCursor cursor;
    bool hasValues = false;
    for (const file_def& file : importer.file_list) {
        if (file.type != CFileImporter::NvValueFileType || file.index != CFileImporter::NvValueFileIndex) continue;
        CFileImporter::process_data(file.data, nvValues);
        // The cursor only points into nvValues, so the buffer has to live, unchanged, as long as
        // the loop below uses the cursor.
        cursor.data = nvValues.getData();
        cursor.size = nvValues.getSize();
        hasValues = true;
        break;
    }

    for (const auto& nv : importer.nv_list) {
        const nv_mt_header& header = nv->header;
        const std::string text = joinText(nv->self_doc, TextBufferSize);
        CpGrammar cp;
        if (!text.empty() && text[0] == '&') {
            TextCursor at{text, 1};
            // The result can be ignored: for an NV text the method returns true in each case.
            ParseCpGrammar(at, fbCount, nvTotal, false, cp);
        } else if (!text.empty() && text[0] == '@') {
            continue; // a data point
        } else if (header.bind_field13 != 0) {
            // Without a grammar the defaults of CpGrammar hold, and the whole text is the
            // description.
            cp.description = text;
        } else {
            continue;
        }
        const std::string& description = cp.description;

        const int64_t count = builtElements(header);
        const bool hasStandardType = _typeManager && standardTypeIndex(*nv) > 0;
        const TypeId standardType = hasStandardType ? getStandardType(*nv) : TypeId();
        for (int64_t i = 0; i < count; ++i) {
            const int32_t handle = toInt32(static_cast<int64_t>(header.index) + i);
            std::unique_ptr<DeviceDp> dp = nvElement(header, handle, description, true, "InitCpsFromXIF");
            InitCpFlags(*dp, cp.flags);

            std::string relatedKey;
            DeviceFb* fb = getRelatedFb(device, cp.kind, cp.ids, count, i, *dp, relatedKey);
            std::string memberName;
            TypeId type;
            if (fb) {
                // The order is the reverse of that for data points: the type found by property
                // index comes first, and the NV's standard type is only the fallback.
                type = getTypeIdByCpMemberIndex(fb->getMeta().getType(), cp.index, progId, cp.scope, relatedKey,
                                                memberName);
                // Without a type of the profile, the NV's own standard type.
                if (!type && hasStandardType) type = standardType;
                // Only NVs with bind_field13 set take bytes from the value file, and only they
                // move the cursor. The type has to be settled by now because the bytes are decoded
                // with it.
                if (header.bind_field13 != 0 && hasValues) setCpDefaultValue(*dp, type, cursor);
            }
            addDpToFb(header.name, memberName, std::move(dp), fb, type, header.array_size != 0 ? i : -1);
        }
    }
    return true;
}

// Makes properties that have no NV of their own: a type-2 file describes them record by record,
// and their values lie one after another in value file A or B. The value files are set up anew for
// each template file, so reading and offsets start at 0 again.
bool DeviceCreator::InitFileCpsFromXIF(Device& device, const CFileImporter& importer, const base::ProgId& progId,
                                       int32_t fbCount, int64_t nvTotal)
{
    for (const file_def& templateFile : importer.file_list) {
        if (templateFile.type != 2) continue;

        // Value files A and B: the two type-1 files of the lowest indexes below 100.
        ValueFile files[2];
        size_t found = 0;
        // file_list is ordered by type and then index, so the first two matches are the ones with
        // the lowest indexes. With only one match, the second entry keeps hasCursor as constructed
        // and gives no defaults.
        for (const file_def& file : importer.file_list) {
            if (found == 2) break;
            if (file.type != 1 || file.index >= 100) continue;
            ValueFile& target = files[found++];
            target.index = file.index;
            CFileImporter::process_data(file.data, target.bytes);
            target.cursor.data = target.bytes.getData();
            target.cursor.size = target.bytes.getSize();
            target.hasCursor = true;
        }

        std::string record;
        for (const text_rec& chunk : templateFile.data) {
            if (!chunk.data || chunk.length <= 0) continue;
            // The record stops growing at 9999 bytes, and what exceeds that is dropped. The test
            // for ';' looks at the chunk and not at the record, so the end of an overlong record
            // is still noticed.
            const size_t room = TextBufferSize - 1 - std::min<size_t>(record.size(), TextBufferSize - 1);
            record.append(reinterpret_cast<const char*>(chunk.data),
                          std::min(static_cast<size_t>(chunk.length), room));
            // A record may be spread over several chunks; it is complete only when a chunk ends in
            // ';'. A remainder without that ending is not used.
            if (chunk.data[chunk.length - 1] != ';') continue;
            // The record is read as a C string.
            record.resize(strnlen(record.c_str(), record.size()));
            const bool goOn = addFileCps(device, record, progId, fbCount, nvTotal, files[0], files[1]);
            record.clear();
            if (!goOn) break;
        }
    }
    return true;
}

// Adds the properties of one template record and moves the value file on by their lengths. A
// record that cannot be parsed is skipped with true; false, which ends the template file, is
// returned only when the values would take more than MaxFileCpBytes.
bool DeviceCreator::addFileCps(Device& device, const std::string& record, const base::ProgId& progId,
                               int32_t fbCount, int64_t nvTotal, ValueFile& fileA, ValueFile& fileB)
{
    TextCursor at{record, 0};
    CpGrammar cp;
    if (!ParseCpGrammar(at, fbCount, nvTotal, true, cp)) return true;
    const int32_t size = cp.size;
    const int32_t count = cp.count;
    const std::string& description = cp.description;
    // Multiplied in 64 bits, since both factors can be as large as 2147483647.
    if (static_cast<int64_t>(count) * size > MaxFileCpBytes) return false;

    // A count of 0 means a single property: one element is built, and the index passed at the end
    // is -1.
    const int64_t elements = std::min<int32_t>(count > 0 ? count : 1, MaxListSize);
    for (int64_t i = 0; i < elements; ++i) {
        std::unique_ptr<DeviceDp> dp(new DeviceDp(true));
        DriverDpCfgBase& cfg = dp->getCfgChangeable();
        cfg.setType(DriverDpCfgBase::str_cpType);
        cfg.setDescription(description);
        // There is no NV behind this property. The negative handle makes addDpToFb use the file
        // index and offset when it needs a suffix.
        cfg.setHandle(-1);
        cfg.setDirection(DriverDpCfgBase::DIR_IN);
        cfg.setPollRate(0);
        cfg.setPersistent(true);
        cfg.setLength(static_cast<int32_t>(std::min(static_cast<uint32_t>(size), MaxDpLength)));
        cfg.setHidden(true);
        InitCpFlags(*dp, cp.flags);

        std::string relatedKey;
        DeviceFb* fb = getRelatedFb(device, cp.kind, cp.ids, elements, i, *dp, relatedKey);
        std::string memberName;
        TypeId type;
        if (fb) type = getTypeIdByCpMemberIndex(fb->getMeta().getType(), cp.index, progId, cp.scope, relatedKey,
                                                memberName);
        std::string key = memberName;
        if (type && memberName.empty()) {
            const std::string text = type.toString();
            // Takes the part after the last '/'. If there is none, rfind gives npos, and adding 1
            // wraps to 0, so the whole text is used.
            key = text.substr(text.rfind('/') + 1);
        }
        // Constant properties live in value file B, all others in A.
        ValueFile& file = (cp.flags & CpConstant) == CpConstant ? fileB : fileA;
        // The next three steps depend on their order: the name and the address both use the
        // current offset, and setFileCpAddress then moves it on. Naming the property afterwards
        // would give it the place of the next value.
        if (file.hasCursor) setCpDefaultValue(*dp, type, file.cursor);
        if (key.empty()) key = getFileCpName(file);
        setFileCpAddress(*dp, file);
        addDpToFb(key, memberName, std::move(dp), fb, type, count > 0 ? i : -1);
    }
    return true;
}

// The device owns the block, and a virtual block stored before is deleted, so pointers to the old
// one must not be used after this call.
DeviceFb* DeviceCreator::addVirtualFb(Device& device)
{
    auto* fb = new DeviceFb();
    DeviceFb::Meta& meta = fb->getMeta();
    meta.setDescription(str_virtualFbDescription);
    meta.setHandle(s_VIRTUAL_FUNCTIONBLOCK_INDEX);
    meta.setType(_typePrefix + str_virtualFbType);
    meta.setLabel(str_virtualFbLabel);
    storeOwned(device.getFb(), str_virtualFbLabel, fb);
    return fb;
}

std::string DeviceCreator::addArrayIndex(const std::string& text, int64_t index)
{
    return text + "[" + std::to_string(index) + "]";
}

// Completes a data point with type, unit, value and label, and hands it to the block under a key
// that is still free. Length, handle, address and default must be set beforehand because they are
// read here. Without a block the data point is simply freed.
void DeviceCreator::addDpToFb(std::string label, std::string key, std::unique_ptr<DeviceDp> dp, DeviceFb* fb,
                              const TypeId& type, int64_t elementIndex)
{
    if (!fb || !dp) return;
    if (elementIndex >= 0) label = addArrayIndex(label, elementIndex);
    // For element 2 of "temp" the label is "temp[2]", and an empty key becomes the same. A member
    // name "nvoTemp" becomes "nvoTemp[2]" only with _arrayIndexInKeys; otherwise the elements
    // share one key, and the later ones fall back to their label below.
    if (key.empty()) {
        key = label;
    } else if (elementIndex >= 0 && _arrayIndexInKeys) {
        key = addArrayIndex(key, elementIndex);
    }

    DriverDpCfgBase& cfg = dp->getCfgChangeable();
    const bool typed = _typeManager && type;
    cfg.setValueType(typed ? _typeManager->toFullTypeId(type, true) : str_noType);
    if (typed) {
        const nvdefs::VarType* varType = _typeManager->getVarType(type);
        if (varType && varType->getRoot() && !varType->getRoot()->_unit.empty())
            cfg.setUnit(varType->getRoot()->_unit);
    }
    const json::Value* defaultValue = cfg.getDefault();
    // A default read from the value file becomes the current value. Otherwise the value is what
    // the type makes of zero bytes over the whole length, so the data point starts with a value of
    // the right form.
    if (defaultValue && !defaultValue->isNull()) {
        dp->getDat().setValue(*defaultValue);
    } else {
        const std::vector<uint8_t> zeros(static_cast<size_t>(std::max(cfg.getLength(), 0)), 0);
        dp->getDat().setValue(new json::Value(decodeValue(type, zeros.data(), static_cast<uint32_t>(zeros.size()))));
    }
    timespec now;
    dp->getDat().setLastUpdate(util::DateTimeUtils::toIsoTimeString(util::DateTimeUtils::nowRealTime(now), true));
    cfg.setLabel(label);

    DeviceFb::DpMap& dps = fb->getDp();
    const auto taken = [&dps](const std::string& name) { return dps.find(name) != dps.end(); };
    // The key is tried in steps. If "nvoTemp" is taken, "temp[1]" follows, then "temp[1][1]" when
    // keys carry no array index, and then a suffix: handle 17 gives "temp[1][1]_17". A property at
    // offset 8 of file 3 gets "_3_8" instead.
    if (taken(key)) {
        key = label;
        if (taken(key) && !_arrayIndexInKeys && elementIndex >= 0) key = addArrayIndex(key, elementIndex);
        if (taken(key)) {
            std::string suffix;
            const schema::fragment::DpAddress& address = cfg.getAddress();
            if (cfg.getHandle() >= 0) {
                suffix = std::to_string(cfg.getHandle());
            } else if (address.isObject()) {
                suffix = std::to_string(integerMember(address.getObject(), s_FILE_CP_FILE_INDEX)) + "_" +
                         std::to_string(integerMember(address.getObject(), s_FILE_CP_FILE_OFFSET));
            } else {
                suffix = std::to_string(keyCounter++);
            }
            key += "_" + suffix;
            // Never replace a data point stored before.
            const std::string stem = key;
            for (uint32_t n = 1; taken(key); ++n) key = stem + "_" + std::to_string(n);
        }
    }
    if (Logger::_logLevel >= Logger::DEBUG) {
        const std::string* fbLabel = fb->getMeta().getLabel();
        Logger::debug("DeviceCreator::addDpToFb: Add Dp: ProgName: '%s' Name:'%s' in FB: '%s'\n", key.c_str(),
                      label.c_str(), fbLabel ? fbLabel->c_str() : "");
    }
    // A data point that this one replaces is no longer found.
    auto replaced = dps.find(key);
    if (replaced != dps.end() && replaced->second) {
        auto place = _dpByHandle.find(replaced->second->getCfg().getHandle());
        if (place != _dpByHandle.end() && place->second.dp == replaced->second) _dpByHandle.erase(place);
    }
    // Kept before release() empties the unique_ptr; from the next line on the block owns the
    // object.
    DeviceDp* stored = dp.get();
    storeOwned(dps, key, dp.release());
    DpPlace place;
    place.fb = fb;
    place.dp = stored;
    place.key = key;
    // emplace keeps the first entry of a handle. Properties from value files share the handle -1,
    // so only one of them is entered, which does no harm to lookups, as ids read from a file are
    // never negative.
    _dpByHandle.emplace(stored->getCfg().getHandle(), std::move(place));
}

// Starts from empty indexes and takes in what the device already holds, including blocks that were
// there before the import. For a handle that occurs twice, the first in map order stays.
void DeviceCreator::indexDevice(Device& device)
{
    _fbByHandle.clear();
    _dpByHandle.clear();
    for (auto& fbEntry : device.getFb()) {
        DeviceFb* fb = fbEntry.second;
        if (!fb) continue;
        _fbByHandle.emplace(fb->getMeta().getHandle(), fb);
        for (auto& dpEntry : fb->getDp()) {
            if (!dpEntry.second) continue;
            DpPlace place;
            place.fb = fb;
            place.dp = dpEntry.second;
            place.key = dpEntry.first;
            _dpByHandle.emplace(dpEntry.second->getCfg().getHandle(), std::move(place));
        }
    }
}

DeviceFb* DeviceCreator::fbByHandle(int64_t handle) const
{
    auto it = _fbByHandle.find(handle);
    return it == _fbByHandle.end() ? nullptr : it->second;
}

// The pointer leads into the index itself, so it is good only while that entry stays; getRelatedFb
// copies what it needs from it at once.
const DeviceCreator::DpPlace* DeviceCreator::dpByHandle(int64_t handle) const
{
    auto it = _dpByHandle.find(handle);
    return it == _dpByHandle.end() ? nullptr : &it->second;
}

// A byte of 0xA4 contains 0x84 and 0xA0 and so sets constant and device-specific. A byte of 0x04
// lacks the valid bit and sets nothing. Flags are only switched on here, never off.
void DeviceCreator::InitCpFlags(DeviceDp& dp, uint8_t flags)
{
    DriverCpCfg* cfg = dynamic_cast<DriverCpCfg*>(&dp.getCfgChangeable());
    if (!cfg || (flags & CpFlagsValid) == 0) return;
    const auto has = [flags](uint8_t mask) { return (flags & mask) == mask; };
    if (has(CpConstant)) cfg->setConstant(true);
    if (has(CpDeviceSpecific)) cfg->setDeviceSpecific(true);
    if (has(CpManufacturerOnly)) cfg->setManufacturerOnly(true);
    if (has(CpDisableFb)) cfg->setDisableFb(true);
    if (has(CpOfflineDevice)) cfg->setOfflineDevice(true);
    if (has(CpRequireReset)) cfg->setRequireReset(true);
}

// Searches the device directly, so it needs no index and can be used after an import, when the
// indexes are empty.
DeviceFb* DeviceCreator::getFb(Device& device, int64_t number)
{
    for (auto& entry : device.getFb())
        if (entry.second && entry.second->getMeta().getHandle() == number) return entry.second;
    return nullptr;
}

DeviceDp* DeviceCreator::getDp(Device& device, int64_t nvIndex, std::string* key)
{
    return findDpByHandle(device, nvIndex, nullptr, key);
}

DeviceFb* DeviceCreator::getFbFromNvIndex(Device& device, int64_t nvIndex)
{
    DeviceFb* holder = nullptr;
    return findDpByHandle(device, nvIndex, &holder, nullptr) ? holder : nullptr;
}

// Finds the block a property belongs to and uses up ids as takeId describes, so it must be called
// once per element, in order. For kind 1 the id is a block's handle. For kind 2 it is a data
// point's handle: the property joins that data point's block and records its key. Other kinds and
// unknown ids lead to the virtual block.
DeviceFb* DeviceCreator::getRelatedFb(Device& device, int32_t kind, IdList& ids, int64_t count, int64_t element,
                                      DeviceDp& dp, std::string& relatedKey)
{
    DeviceFb* fb = nullptr;
    if ((kind == 1 || kind == 2) && !ids.empty()) {
        const int32_t id = takeId(ids, element, count);
        if (kind == 1) {
            fb = fbByHandle(id);
        } else if (const DpPlace* place = dpByHandle(id)) {
            fb = place->fb;
            relatedKey = place->key;
            if (DriverCpCfg* cfg = dynamic_cast<DriverCpCfg*>(&dp.getCfgChangeable())) cfg->setRelatesTo(relatedKey);
        }
    }
    return fb ? fb : virtualFb(device);
}

// Looks up a member number in the block's profile and gives its type and name. memberName is
// written only on success, so an empty name tells the caller to build the key from the label.
TypeId DeviceCreator::getTypeIdByFbMemberIndex(const std::string& fbType, int32_t member, bool base,
                                               std::string& memberName)
{
    if (!_typeManager || !startsWith(fbType, _typePrefix)) return TypeId();
    const std::string profileText = fbType.substr(_typePrefix.size());
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DeviceCreator::getTypeIdByFbMemberIndex: FPTtype: '%s'\n", profileText.c_str());
    TypeId profileId;
    profileId.fromString(profileText);
    const nvdefs::FpType* profile = _typeManager->getFpType(profileId);
    if (!profile) return TypeId();
    const char* found = "Found type";
    if (base) {
        // With a base, the base profile is searched in place of the profile. Without one, the
        // profile itself serves if it carries F_StlpStd; otherwise there is no type.
        if (profile->hasBase()) {
            profile = _typeManager->getFpType(profile->getBase());
            found = "Found base type";
        } else if (!profile->hasFlag(nvdefs::BaseType::F_StlpStd)) {
            return TypeId();
        }
        if (!profile) return TypeId();
    }
    const nvdefs::DpRef* ref = profile->getDpRefByMember(nvdefs::DpRef::DT_Nv, member);
    if (!ref) return TypeId();
    memberName = ref->_name;
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DeviceCreator::getTypeIdByFbMemberIndex: %s: %s from Index: %d with ProgName: '%s'\n", found,
                      ref->_typeId.toString().c_str(), member, memberName.c_str());
    return ref->_typeId;
}

// Works in two stages: the type comes from the property index, and the profile then only supplies
// the name. A type is therefore returned even when the block has no known profile, and memberName
// just stays as it was.
TypeId DeviceCreator::getTypeIdByCpMemberIndex(const std::string& fbType, int32_t cpIndex,
                                               const base::ProgId& progId, char scope,
                                               const std::string& relatedKey, std::string& memberName)
{
    if (!_typeManager) return TypeId();
    const std::string scopeText = std::string("-") + scope;
    TypeId type = _typeManager->getTypeIdByIndex(progId.toString() + scopeText, nvdefs::RT_CpType, cpIndex);
    // The search with the full program id comes first. If it finds nothing, or only a type of
    // Scope0, the result is replaced by that of a second search with the id's prefix. For the
    // scope '3' both search texts end in "-3".
    if (!type || type.getScope() == TypeId::Scope0)
        type = _typeManager->getTypeIdByIndex(progId.getPrefix() + scopeText, nvdefs::RT_CpType, cpIndex);
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("DeviceCreator::getTypeIdByCpMemberIndex: Index: %d Pid: '%s', type: '%s'\n", cpIndex,
                      progId.toString().c_str(), type ? type.getId().c_str() : "NO Type found");
    if (!type || !startsWith(fbType, _typePrefix)) return type;

    TypeId profileId;
    profileId.fromString(fbType.substr(_typePrefix.size()));
    const nvdefs::FpType* profile = _typeManager->getFpType(profileId);
    if (!profile) return type;
    // relatedKey takes part in the search, so getRelatedFb has to run first. A match in the
    // profile itself returns at once, which keeps a base profile from overriding the name.
    if (const nvdefs::DpRef* ref = profile->getDpRefByTypeId(nvdefs::DpRef::DT_Cp, type, relatedKey)) {
        memberName = ref->_name;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug("DeviceCreator::getTypeIdByCpMemberIndex: Found ProgrammaticName: '%s' from Dptype: '%s'\n",
                          memberName.c_str(), type.toString().c_str());
        return type;
    }
    const nvdefs::FpType* baseProfile = profile->hasBase() ? _typeManager->getFpType(profile->getBase()) : nullptr;
    if (!baseProfile) return type;
    if (const nvdefs::DpRef* ref = baseProfile->getDpRefByTypeId(nvdefs::DpRef::DT_Cp, type, relatedKey)) {
        memberName = ref->_name;
        if (Logger::_logLevel >= Logger::DEBUG)
            Logger::debug(
                "DeviceCreator::getTypeIdByCpMemberIndex: Found base ProgrammaticName: '%s' from Dptype: '%s'\n",
                memberName.c_str(), type.toString().c_str());
    }
    return type;
}

// File 3 at offset 8 gives "CP_3_8". It reads the offset as it stands, so it belongs before
// setFileCpAddress.
std::string DeviceCreator::getFileCpName(const ValueFile& file)
{
    return str_fileCpNamePrefix + std::to_string(file.index) + "_" + std::to_string(file.offset);
}

// Decodes the next bytes of the value file as the default and moves the cursor past them. The
// length must be set already, as it alone says how many bytes belong to this value.
void DeviceCreator::setCpDefaultValue(DeviceDp& dp, const TypeId& type, ValueCursor& cursor)
{
    DriverDpCfgBase& cfg = dp.getCfgChangeable();
    const uint32_t length = static_cast<uint32_t>(std::max(cfg.getLength(), 0));
    // The position is capped at the size first, so the unsigned subtraction cannot wrap.
    const uint32_t left = cursor.size - std::min(cursor.pos, cursor.size);
    if (left < length) {
        // With 10 bytes, position 8 and length 4, only 2 are left: no default is set and the
        // cursor goes to the end. Later, shorter values then cannot pick up the leftover bytes of
        // this one.
        cursor.pos = cursor.size;
        return;
    }
    cfg.setDefault(decodeValue(type, cursor.data ? cursor.data + cursor.pos : nullptr, length));
    cursor.pos += length;
}

void DeviceCreator::setFileCpAddress(DeviceDp& dp, ValueFile& file)
{
    DriverDpCfgBase& cfg = dp.getCfgChangeable();
    json::Value address(json::JT_Object);
    address[s_FILE_CP_FILE_INDEX] = json::Value(file.index);
    address[s_FILE_CP_FILE_OFFSET] = json::Value(file.offset);
    cfg.getAddress() = address;
    // The offset moves by the full length even when no bytes could be read, so the addresses
    // follow the layout given by the template, not the data present.
    file.offset += static_cast<uint32_t>(std::max(cfg.getLength(), 0));
}

TypeId DeviceCreator::getStandardType(const nv_def& nv)
{
    if (!_typeManager) return TypeId();
    return _typeManager->getTypeIdByIndex(std::string(), nvdefs::RT_NvType, toInt32(standardTypeIndex(nv)));
}

// The result depends on the type: a decoded JSON value when the type can read the bytes, otherwise
// a hex text. Callers store either without a check.
json::Value DeviceCreator::decodeValue(const TypeId& type, const uint8_t* data, uint32_t size)
{
    if (_typeManager && type) {
        const base::Buffer raw(data, size);
        json::Value decoded;
        if (_typeManager->rawToJson(type, raw, decoded, _typeManager->getNetworkEndianess(),
                                    _typeManager->hasUnionModeBit(nvdefs::TypeManager::UMB_SeveralMembers)))
            return decoded;
    }
    // Without a type, and for bytes the type cannot read, the bytes are kept as hex.
    std::string hex;
    util::BinaryUtils::bufferToString(hex, data, size);
    return json::Value(hex);
}

} // namespace fileimport
} // namespace kest
