#pragma once

#include "nvdefs/NvdefsApi.h"
#include "nvdefs/TypeId.h"
#include "nvdefs/Value.h"

#include "kest/base/Packet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace nvdefs {

class BaseType;
class DpRef;
class FpType;
class ResourceFileSet;
class VarType;

// The facade of the LON data-type library: finds resource types by id, loading the
// resource files of each prefix and kind on first use, and holds the conversion
// options. Takes no locks: one thread uses a manager at a time.
class NVDEFS_API TypeManager {
public:
    enum UnionModeBit : int32_t {
        UMB_Hex = 0,
        UMB_NoHexRawToJson = 1,
        UMB_NoHexJsonToRaw = 2,
        UMB_SeveralMembers = 3,
    };

    static const std::string restTypePrefix;
    static const std::string restTypeGenericDp;

    explicit TypeManager(const char* driverType = nullptr);
    // Copies share the loaded file sets; each set goes with its last holder.
    TypeManager(const TypeManager& other);
    TypeManager& operator=(const TypeManager& other);
    ~TypeManager();

    void setBaseDir(const std::string& baseDir) { _baseDir = baseDir; }
    const std::string& getBaseDir() const { return _baseDir; }
    void setDriverType(const std::string& driverType) { _driverType = driverType; }
    const std::string& getDriverType() const { return _driverType; }
    void setNetworkEndianess(base::Endianess endianess) { _networkEndianess = endianess; }
    base::Endianess getNetworkEndianess() const { return _networkEndianess; }
    void setUseDynamicArrays(bool on) { _useDynamicArrays = on; }
    bool getUseDynamicArrays() const { return _useDynamicArrays; }
    void showWarnings(bool on) { _showWarnings = on; }
    bool isShowWarnings() const { return _showWarnings; }
    void setAllowMissingFields(bool on) { _allowMissingFields = on; }
    bool isAllowMissingFields() const { return _allowMissingFields; }
    void setAllowUndefinedFields(bool on) { _allowUndefinedFields = on; }
    bool isAllowUndefinedFields() const { return _allowUndefinedFields; }
    void setAllowCuttingToMinMax(bool on) { _allowCuttingToMinMax = on; }
    bool isAllowCuttingToMinMax() const { return _allowCuttingToMinMax; }
    void setSupportInvalidKeyword(bool on) { _supportInvalidKeyword = on; }
    bool isSupportInvalidKeyword() const { return _supportInvalidKeyword; }
    void setUnionModeBit(UnionModeBit bit) { _unionModeBits |= bitOf(bit); }
    void clearUnionModeBit(UnionModeBit bit) { _unionModeBits &= ~bitOf(bit); }
    bool hasUnionModeBit(UnionModeBit bit) const { return (_unionModeBits & bitOf(bit)) != 0; }
    bool isUnionJsonToRawHex() const { return (_unionModeBits & 5u) == 1u; }
    bool isUnionRawToRawHex() const { return (_unionModeBits & 3u) == 1u; }

    // The set of a prefix, created (its folder located) on first use; no file is read.
    ResourceFileSet* getResourceFileSet(const std::string& prefix);
    const BaseType* getType(const TypeId& typeId);
    const BaseType* getType(const std::string& text);
    const VarType* getVarType(const TypeId& typeId);
    const VarType* getVarType(const std::string& text);
    const FpType* getFpType(const TypeId& typeId);
    const FpType* getFpType(const std::string& text);
    // By the numeric index of a kind in the set of a prefix; loads without warnings.
    const BaseType* getTypeByIndex(const std::string& prefix, ResourceType kind, int32_t index);
    // The id of the type found by index, with the caller's prefix text; None when none.
    TypeId getTypeIdByIndex(const std::string& prefix, ResourceType kind, int32_t index);
    const FpType* getFpTypeByIndex(const std::string& prefix, int32_t index);
    const VarType* getVarTypeByIndex(const std::string& prefix, ResourceType kind, int32_t index);

    // The functional profile of a key: the prefix's scope down to 1, first with the
    // program id whose leading 8 and 9 are swapped, then with the given one, and last
    // the standard scope 0. None when no scope has it.
    TypeId searchFpType(const std::string& prefix, int32_t key);
    // The member of that number of the profile found by searchFpType, or of its base
    // profile with followBase.
    const DpRef* searchDpRef(const std::string& prefix, int32_t dpType, int32_t key, int32_t member, bool followBase);
    TypeId searchVarType(const std::string& prefix, int32_t dpType, int32_t key, int32_t member, bool followBase);

    // /~/type/dp/<driver>/<type>, /~/type/value/... in the value form, /~/type/fb/... for
    // a profile; empty for None.
    std::string toFullTypeId(const TypeId& typeId, bool valueForm) const;
    // The text of a full type URI (/~/type/<kind>/<driver>/<type>) or a type text.
    TypeId toTypeId(const std::string& text) const;

    // JSON to the raw bytes of an NV or CP type in the given byte order; false for a
    // type that is no var type or a value the type cannot take. out is emptied first
    // and must not be used after a failure. On success out is exactly as long as the
    // type (its declared size, else its members' size): what the JSON leaves out is zero,
    // and members reaching beyond a declared size are cut with a warning.
    bool jsonToRaw(const TypeId& typeId, const json::Value& value, base::Buffer& out, base::Endianess endianess,
                   bool allowSeveralUnionMembers);
    // In the network byte order, several union members as the union mode word says.
    bool jsonToRaw(const TypeId& typeId, const json::Value& value, base::Buffer& out);
    // Raw bytes of an NV or CP type to JSON; out is emptied first.
    bool rawToJson(const TypeId& typeId, const base::Buffer& raw, json::Value& out, base::Endianess endianess,
                   bool allowSeveralUnionMembers);
    bool rawToJson(const TypeId& typeId, const base::Buffer& raw, json::Value& out);
    // A handle on the whole value in buffer, rooted at the type's root member; without
    // a member when the id names no var type.
    Value accessValue(base::Endianess endianess, const TypeId& typeId, base::Buffer& buffer);

private:
    friend struct TypeManagerTestPeer;
    // Rewrites buffer in place between the host byte order and endianess: to the host
    // order with toHost, from it otherwise. False when the id names no var type.
    bool convert(base::Endianess endianess, const TypeId& typeId, base::Buffer& buffer, bool toHost);

    static uint32_t bitOf(UnionModeBit bit) { return bit >= 0 && bit < 32 ? 1u << bit : 0u; }
    // Fills the id of the profile of the key in the set of the id's prefix.
    bool searchFpType(TypeId& typeId, int32_t key);
    // The var type of a conversion, with a warning the first time a type is not found.
    const VarType* findConvertible(const TypeId& typeId, const char* operation);

    std::map<std::string, std::shared_ptr<ResourceFileSet>> _fileSets;
    std::set<std::string> _unknownWarned; // types a conversion did not find, each said once
    std::string _baseDir;
    std::string _driverType;
    base::Endianess _networkEndianess = base::BigEndian;
    bool _useDynamicArrays = false;
    bool _showWarnings = true;
    bool _allowMissingFields = false;
    bool _allowUndefinedFields = false;
    bool _allowCuttingToMinMax = true;
    bool _supportInvalidKeyword = false;
    uint32_t _unionModeBits = 0;
};

} // namespace nvdefs
} // namespace kest
