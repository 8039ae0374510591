#pragma once

#include "fileimport/FileImportApi.h"
#include "kest/base/Buffer.h"
#include "kest/base/ProgId.h"
#include "nvdefs/TypeId.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace kest {
namespace json {
class Value;
}
namespace nvdefs {
class TypeManager;
}
namespace schema {
class Device;
namespace fragment {
class DeviceDp;
class DeviceFb;
} // namespace fragment
} // namespace schema
namespace fileimport {

class CFileImporter;
struct nv_def;

// Builds the template of a LON device (function blocks, data points, configuration
// properties, meta and extensions) from its device-interface file, or loads a JSON
// template. Without a type manager everything is still built, only without types.
// Lives for one template; runs on the calling thread.
class FILEIMPORT_API DeviceCreator {
public:
    static constexpr int32_t s_VIRTUAL_FUNCTIONBLOCK_INDEX = -2;
    static const std::string s_FILE_CP_FILE_INDEX;  // "fileIndex"
    static const std::string s_FILE_CP_FILE_OFFSET; // "fileOffset"

    static const std::string str_defaultTypePrefix;      // "/~/type/app/LON/"
    static const std::string str_virtualFbLabel;         // "VirtualFb"
    static const std::string str_virtualFbDescription;   // "Virtual Functional Block"
    static const std::string str_virtualFbType;          // "0000000000000000-0/VirtualFb"
    static const std::string str_useExtendedCommandSet;  // "UseExtendedCommandSet"
    static const std::string str_templateUrl;            // "TemplateUrl"
    static const std::string str_bindingConstraints;     // "BindingConstraints"
    static const std::string str_fileCpNamePrefix;       // "CP_"
    static const std::string str_noType;                 // "string"

    // No list the builder makes (blocks, elements of one NV or record, ids of one list)
    // grows beyond the size of a device's NV table, whatever numbers a damaged file holds.
    static constexpr int32_t MaxListSize = 4096;
    // Nor are more elements of one NV built than fit this many bytes (a full NV table of
    // 4096 elements of 256 bytes fits).
    static constexpr int64_t MaxNvBytes = 1048576;
    // The default selector of an NV is this minus its handle.
    static constexpr int32_t SelectorBase = 16383;
    // A template record whose count times size exceeds this ends its template file.
    static constexpr int64_t MaxFileCpBytes = 32000;

    // typeManager is not owned and may be null. A null or empty resDir means none (the
    // XIF search then looks below "."); a null or empty typeScope gives the type prefix
    // "/~/type/app/LON/", else "/~/type/<typeScope>/LON/".
    DeviceCreator(nvdefs::TypeManager* typeManager, const char* resDir, const char* typeScope, bool arrayIndexInKeys);
    ~DeviceCreator();
    DeviceCreator(const DeviceCreator&) = default;
    DeviceCreator& operator=(const DeviceCreator&) = default;

    // Finds the XIF file of the program id below the resource folder and builds from
    // it; without one only the virtual block is added and the result is false.
    bool getDeviceFromXIF(schema::Device& device, const base::ProgId& progId);
    // False only when the file cannot be opened; a damaged file builds what it can.
    bool getDeviceFromXifFile(schema::Device& device, const std::string& path);
    // Fills the device from a JSON template file. The path may come from a host
    // document: a file outside the resource folder (or "." without one) is refused.
    bool getDeviceFromTemplate(schema::Device& device, const std::string& path);

    const std::string& getTypePrefix() const { return _typePrefix; }
    const std::string& getResDir() const { return _resDir; }

protected:
    typedef std::deque<int32_t> IdList;

    // A read position in a self-documentation or template text. Reading at the end
    // gives NUL and does not move.
    struct TextCursor {
        const std::string& text;
        size_t pos;

        bool atEnd() const { return pos >= text.size(); }
        char peek() const { return atEnd() ? '\0' : text[pos]; }
        char take() { return atEnd() ? '\0' : text[pos++]; }
        std::string rest() const { return atEnd() ? std::string() : text.substr(pos); }
    };

    // The value bytes that configuration properties take their defaults from.
    struct ValueCursor {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        uint32_t pos = 0;
    };

    // A value file of the template properties: its index (100 when there is none), its
    // bytes and the offset of the next property placed in it.
    struct ValueFile {
        uint32_t index = 100;
        base::Buffer bytes;
        ValueCursor cursor;
        bool hasCursor = false;
        uint32_t offset = 0;
    };

    // What the property grammar of one configuration property says: kind, ids,
    // scope, flags, member index; size and count in a template record; then
    // the description.
    struct CpGrammar {
        int32_t kind = -1;
        IdList ids;
        char scope = '0';
        uint8_t flags = 0;
        int32_t index = 0;
        int32_t size = 0;
        int32_t count = 0;
        std::string description;
    };
    // The grammar after the '&' of a self-documentation string, or of a
    // template record (templateRecord). A template record that breaks off
    // before its scope is not a property: false.
    static bool ParseCpGrammar(TextCursor& at, int32_t fbCount, int64_t nvTotal, bool templateRecord, CpGrammar& cp);

    // Decimal digits (none gives 0, large values stop at INT32_MAX), then always consumes
    // the character after them, which becomes the terminator.
    static int32_t GetNumber(TextCursor& cursor, char& terminator);
    // Reads an id list below `bound`; see the grammar in the source. The cursor stays
    // after the last terminator consumed.
    static bool GetIdRange(TextCursor& cursor, int64_t bound, bool dashIsRange, IdList& ids, char& terminator);

    // Builds from a file already read; path becomes the "TemplateUrl".
    void getDeviceFromImporter(schema::Device& device, const CFileImporter& importer, const std::string& path);

    // The steps of a build from a read file, in the order they run.
    int32_t GetFbsFromSelfdoc(schema::Device& device, const std::string& text, const base::ProgId& progId);
    int64_t InitDpsFromXIF(schema::Device& device, const CFileImporter& importer, int32_t fbCount);
    bool InitCpsFromXIF(schema::Device& device, const CFileImporter& importer, const base::ProgId& progId,
                        int32_t fbCount, int64_t nvTotal);
    bool InitFileCpsFromXIF(schema::Device& device, const CFileImporter& importer, const base::ProgId& progId,
                            int32_t fbCount, int64_t nvTotal);
    // One template record; false when it ends its template file.
    bool addFileCps(schema::Device& device, const std::string& record, const base::ProgId& progId, int32_t fbCount,
                    int64_t nvTotal, ValueFile& fileA, ValueFile& fileB);

    schema::fragment::DeviceFb* addVirtualFb(schema::Device& device);
    // Stores the fragment under a free key of the block (ownership passes). Without a
    // block the fragment is dropped. elementIndex -1: not an array element.
    void addDpToFb(std::string label, std::string key, std::unique_ptr<schema::fragment::DeviceDp> dp,
                   schema::fragment::DeviceFb* fb, const nvdefs::TypeId& type, int64_t elementIndex);
    static std::string addArrayIndex(const std::string& text, int64_t index);
    static void InitCpFlags(schema::fragment::DeviceDp& dp, uint8_t flags);

    static schema::fragment::DeviceFb* getFb(schema::Device& device, int64_t number);
    // The data point whose handle is the NV index, with its key; null when none.
    static schema::fragment::DeviceDp* getDp(schema::Device& device, int64_t nvIndex, std::string* key);
    static schema::fragment::DeviceFb* getFbFromNvIndex(schema::Device& device, int64_t nvIndex);
    // Kind 1: the block of the first id; kind 2: the block of the data point of the
    // first id (which the property then relates to). Else the virtual block.
    schema::fragment::DeviceFb* getRelatedFb(schema::Device& device, int32_t kind, IdList& ids, int64_t count,
                                             int64_t element, schema::fragment::DeviceDp& dp,
                                             std::string& relatedKey);

    nvdefs::TypeId getTypeIdByFbMemberIndex(const std::string& fbType, int32_t member, bool base,
                                            std::string& memberName);
    nvdefs::TypeId getTypeIdByCpMemberIndex(const std::string& fbType, int32_t cpIndex, const base::ProgId& progId,
                                            char scope, const std::string& relatedKey, std::string& memberName);

    static std::string getFileCpName(const ValueFile& file);
    // Takes "length" bytes at the cursor as the property's default and moves on. Fewer
    // bytes left than that: no default, and the cursor stops at the end.
    void setCpDefaultValue(schema::fragment::DeviceDp& dp, const nvdefs::TypeId& type, ValueCursor& cursor);
    static void setFileCpAddress(schema::fragment::DeviceDp& dp, ValueFile& file);

    // The standard NV type of the NV's type index; none without type manager.
    nvdefs::TypeId getStandardType(const nv_def& nv);
    // The JSON form of raw bytes: the type's decoding, or upper-case hex pairs.
    json::Value decodeValue(const nvdefs::TypeId& type, const uint8_t* data, uint32_t size);

private:
    // True when the canonical form of path lies inside the resource folder.
    bool isInsideResDir(const std::string& path) const;

    // What the build in progress finds by handle, so that it stays linear in the size
    // of the file: the blocks, and each data point with its block and key (the first
    // one of a handle, as a search through the device finds it).
    struct DpPlace {
        schema::fragment::DeviceFb* fb = nullptr;
        schema::fragment::DeviceDp* dp = nullptr;
        std::string key;
    };
    void indexDevice(schema::Device& device);
    schema::fragment::DeviceFb* fbByHandle(int64_t handle) const;
    const DpPlace* dpByHandle(int64_t handle) const;
    std::unordered_map<int64_t, schema::fragment::DeviceFb*> _fbByHandle;
    std::unordered_map<int64_t, DpPlace> _dpByHandle;

    nvdefs::TypeManager* _typeManager;
    std::string _resDir;
    std::string _typePrefix;
    bool _arrayIndexInKeys;
};

} // namespace fileimport
} // namespace kest
