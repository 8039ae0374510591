#pragma once

#include "nvdefs/BaseType.h"
#include "nvdefs/TypeId.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace nvdefs {

class FpType;

// One member NV or CP of a functional profile.
class NVDEFS_API DpRef {
public:
    enum DpType : int32_t {
        DT_Nv = 0,
        DT_Cp = 1,
    };
    enum Direction : int32_t {
        D_Input = 0,
        D_Output = 1,
    };

    DpRef(FpType* fp, DpType dpType, uint32_t index);

    // The profile that created it (not owned).
    FpType* _fp;
    TypeId _typeId;
    // Position within its list, counted from 1.
    uint32_t _index;
    std::string _name;
    DpType _dpType;
    int32_t _direction;
    double _minValue = 0;
    double _maxValue = 0;
    double _defaultValue = 0;
    bool _hasMin = false;
    bool _hasMax = false;
    bool _hasDefault = false;
    bool _arrayAllowed = true;
    bool _mandatory = false;
    int32_t _member = 0;
    std::string _appliesTo;
};

// A functional profile with its member NVs and CPs. Copies of a profile share the same
// DpRef objects, which live as long as any profile lists them.
class NVDEFS_API FpType : public BaseType {
public:
    typedef std::vector<std::shared_ptr<DpRef>> DpRefList;

    FpType();
    FpType(const FpType& other);
    FpType(FpType&& other) noexcept;
    FpType& operator=(const FpType& other);
    FpType& operator=(FpType&& other) noexcept;
    ~FpType() override;

    // Takes the DpRef over; an index of 0 becomes its position in the list.
    void add(DpRef* dpRef);
    DpRefList& getColl(int32_t dpType);
    const DpRefList& getColl(int32_t dpType) const;
    const DpRefList& getNvColl() const { return _nvColl; }
    const DpRefList& getCpColl() const { return _cpColl; }
    TypeId& getBase() { return _base; }
    const TypeId& getBase() const { return _base; }
    int32_t getKey() const { return _key; }
    void setKey(int32_t key) { _key = key; }
    bool hasBase() const;

    const DpRef* getDpRefByIndex(int32_t dpType, uint32_t index) const;
    const DpRef* getDpRefByMember(int32_t dpType, int32_t member) const;
    // A member of equal type whose applies-to text is the given text, or with an empty
    // text contains the profile's own id.
    const DpRef* getDpRefByTypeId(int32_t dpType, const TypeId& typeId, const std::string& appliesTo) const;

    TypeId _base;
    int32_t _key;
    DpRefList _nvColl;
    DpRefList _cpColl;
};

} // namespace nvdefs
} // namespace kest
