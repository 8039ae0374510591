#pragma once

#include "nvdefs/BaseType.h"
#include "nvdefs/FpType.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace nvdefs {

class ResourceFileSet;

// The types of one kind of one file set, by id (owning) and by numeric index.
class NVDEFS_API ResourceGroup {
public:
    typedef std::map<std::string, std::unique_ptr<BaseType>> TypesById;

    explicit ResourceGroup(ResourceFileSet* fileSet) : _fileSet(fileSet) {}
    ResourceGroup(const ResourceGroup&) = delete;
    ResourceGroup& operator=(const ResourceGroup&) = delete;
    virtual ~ResourceGroup();

    virtual const BaseType* getTypeById(const std::string& id) const;
    virtual const BaseType* getTypeByIndex(int32_t index) const;
    // Whether the type is of the group's class.
    virtual bool accepts(const BaseType& type) const = 0;

    // Takes the type over. A format variant is entered by id only; a type of an id
    // already present replaces the old one, which no look-up finds any more but which
    // lives on with the group, so that a pointer handed out earlier stays valid.
    // Takes ownership; false (the type deleted) for one without an id.
    bool internalAddType(BaseType* type);
    BaseType* findType(const std::string& id);
    const TypesById& getTypes() const { return _byId; }
    ResourceFileSet* getFileSet() const { return _fileSet; }

protected:
    // Drops every entry of the secondary maps that points to a type about to be deleted.
    virtual void forget(const BaseType* type);

    ResourceFileSet* _fileSet;
    TypesById _byId;
    std::map<int32_t, BaseType*> _byIndex;
    std::vector<std::unique_ptr<BaseType>> _replaced;
};

template <typename T> class NVDEFS_API TResourceGroup : public ResourceGroup {
public:
    explicit TResourceGroup(ResourceFileSet* fileSet) : ResourceGroup(fileSet) {}
    bool accepts(const BaseType& type) const override { return dynamic_cast<const T*>(&type) != nullptr; }
};

// Functional profiles, also found by their key.
class NVDEFS_API ResourceGroupFp : public TResourceGroup<FpType> {
public:
    explicit ResourceGroupFp(ResourceFileSet* fileSet) : TResourceGroup<FpType>(fileSet) {}
    ~ResourceGroupFp() override;

    // A later profile of the same key takes the entry.
    void addKey(FpType* type);
    const FpType* getTypeByKey(int32_t key) const;

protected:
    void forget(const BaseType* type) override;

private:
    std::map<int32_t, FpType*> _byKey;
};

} // namespace nvdefs
} // namespace kest
