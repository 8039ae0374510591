#pragma once

#include "nvdefs/NvdefsApi.h"
#include "nvdefs/TypeId.h"

#include "kest/base/Packet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class BaseType;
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

    // The text of a full type URI (/~/type/<kind>/<driver>/<type>) or a type text.
    TypeId toTypeId(const std::string& text) const;

private:
    static uint32_t bitOf(UnionModeBit bit) { return bit >= 0 && bit < 32 ? 1u << bit : 0u; }

    std::map<std::string, std::shared_ptr<ResourceFileSet>> _fileSets;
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
