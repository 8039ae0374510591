#pragma once

#include "nvdefs/TypeId.h"
#include "nvdefs/builder/ItemBuilder.h"

#include "kest/xml/XmlParser.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

class ResourceFileSet;

namespace builder {

// Reads one resource file for a file set, twice: the first pass collects the "strings"
// dictionary, the second builds the items and hands each finished type to the set.
class ResourceBuilder : public xml::XmlParser, public BuilderMaster {
public:
    enum Mode : int32_t {
        M_CollectStrings = 0,
        M_BuildResources = 1,
    };
    enum PEvent : int32_t {
        PE_None = 0,
        PE_ldrf = 1,
        PE_control = 2,
        PE_folder_value = 3,
        PE_control_end = 4,
        PE_items = 5,
        PE_enumt = 6,
        PE_nvt = 7,
        PE_cpt = 8,
        PE_fpt = 9,
        PE_item_end = 10,
        PE_items_end = 11,
        PE_strings = 12,
        PE_string = 13,
        PE_string_value = 14,
        PE_string_end = 15,
        PE_strings_end = 16,
        PE_ldrf_end = 17,
    };
    enum PState : int32_t {
        PS_Begin = 0,
        PS_Top = 1,
        PS_Control = 2,
        PS_Items = 3,
        PS_InItem = 4,
        PS_Strings = 5,
        PS_InString = 6,
        PS_End = 7,
    };
    enum PAction : int32_t {
        PA_none = 0,
        PA_verify,
        PA_setFolderValue,
        PA_handleEnum,
        PA_handleNv,
        PA_handleCp,
        PA_handleFp,
        PA_setActStringId,
        PA_addToDictionary,
    };

    // The namespace URI that "href" attributes may start with.
    static const std::string typesNamespace;
    // The text after the namespace URI when it contains one; otherwise the text itself.
    static std::string stripTypesNamespace(const std::string& href);
    static const char* modeName(int32_t mode);
    static const char* eventName(int32_t event);
    static const char* stateName(int32_t state);

    explicit ResourceBuilder(ResourceFileSet& fileSet);
    ~ResourceBuilder() override;

    // Both passes; false when the file cannot be opened or read, or an item fails.
    bool load(const std::string& path, bool showWarnings);
    // The file could not be opened at all.
    bool isFileMissing() const { return _fileMissing; }
    const std::map<std::string, std::string>& getDictionary() const { return _dictionary; }

    void onElement(const xml::QName& name, xml::AttributeMap& attributes) override;
    void onElementEnd(const xml::QName& name) override;
    void onValue(const std::string& value) override;

    void addItem(BaseType* type) override;
    void onItemBuildDone() override;
    const std::string* lookupString(const std::string& id) const override;
    void skipElement() override;

private:
    enum Failure { F_None, F_Std, F_Text, F_Unknown };

    bool readFile(const std::string& path, bool showWarnings);
    void processEvent(int32_t event, const Attributes* attributes, const std::string* value);
    void processAction(int32_t action, const Attributes* attributes, const std::string* value);
    void handleItem(ResourceType kind, const char* element, const Attributes* attributes);
    void startElement(const xml::QName& name, xml::AttributeMap& attributes);
    void endElement(const xml::QName& name);
    void value(const std::string& text);
    // Keeps what a callback threw and stops the parser; nothing may unwind through it.
    template <typename Callback> void guarded(Callback callback);

    int32_t _mode = M_CollectStrings;
    ResourceFileSet* _fileSet;
    int32_t _state = PS_Begin;
    ResourceType _itemKind = RT_Invalid;
    std::map<std::string, std::string> _dictionary;
    std::string _actStringId;
    std::unique_ptr<ItemBuilder> _itemBuilder;
    Attributes _attributes;
    bool _fileMissing = false;
    Failure _failure = F_None;
    std::string _failureText;
};

} // namespace builder
} // namespace nvdefs
} // namespace kest
