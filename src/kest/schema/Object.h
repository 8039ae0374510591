#pragma once

#include "kest/base/JsonSchema.h"
#include "kest/base/KestApi.h"
#include "kest/base/TJsonMap.h"
#include "kest/schema/fragment/tagContent/Tag.h"

#include <cstdint>
#include <string>

namespace kest {
namespace schema {

// The base document: a "meta" part, never missing in a constructed object,
// and an optional "extension" map of texts. Documents derive from it and hand
// their own Meta to the constructor that takes one.
class KEST_API Object : public base::JsonSchema {
public:
    typedef base::TJsonMap<std::string> Extension;

    // The common meta part; document metas derive from it and override all
    // seven virtual operations.
    class KEST_API Meta : public base::JsonSchema {
    public:
        typedef base::TJsonMap<bool> Status;
        typedef base::TJsonMap<std::string> Link;

        Meta();
        KEST_JSON_SCHEMA_COPY(Meta)
        KEST_SCHEMA_MEMBERS(base::JsonSchema)

        Meta& assign(const base::JsonSchema& other) override;
        bool equals(const base::JsonSchema& other) const override;
        void toJson(json::Value& target) const override;
        bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;
        // Back to a default-constructed meta of the same class, through assign.
        virtual void clear() { assign(Meta()); }

        int32_t getId() const { return _id; }
        void setId(int32_t id) { _id = id; }
        void clearId() { _id = -1; }
        bool hasId() const { return true; }

        const std::string& getType() const { return _type; }
        void setType(const std::string& type) { _type = type; }
        void clearType() { _type.clear(); }
        bool hasType() const { return true; }

        const std::string* getDescription() const { return _description.get(); }
        void setDescription(const std::string& text) { _description.set(text); }
        bool hasDescription() const { return _description.has(); }
        void clearDescription() { _description.clear(); }

        const std::string* getLabel() const { return _label.get(); }
        void setLabel(const std::string& text) { _label.set(text); }
        bool hasLabel() const { return _label.has(); }
        void clearLabel() { _label.clear(); }

        const std::string* getEid() const { return _eid.get(); }
        void setEid(const std::string& text) { _eid.set(text); }
        bool hasEid() const { return _eid.has(); }
        void clearEid() { _eid.clear(); }

        const std::string* getTemplate() const { return _template.get(); }
        void setTemplate(const std::string& text) { _template.set(text); }
        bool hasTemplate() const { return _template.has(); }
        void clearTemplate() { _template.clear(); }

        bool getHidden() const { return _hidden.get(); }
        void setHidden(bool hidden) { _hidden.set(hidden); }
        bool hasHidden() const { return _hidden.has(); }
        void clearHidden() { _hidden.clear(); }

        fragment::tagContent::Tag& getTag() { return _tag; }
        const fragment::tagContent::Tag& getTag() const { return _tag; }
        Status& getStatus() { return _status; }
        const Status& getStatus() const { return _status; }
        Link& getLink() { return _link; }
        const Link& getLink() const { return _link; }

        const std::string& getLastUpdate() const { return _lastUpdate; }
        void setLastUpdate(const std::string& text) { _lastUpdate = text; }

    private:
        int32_t _id;
        std::string _type;
        base::Owned<std::string> _description;
        base::Owned<std::string> _label;
        base::Owned<std::string> _eid;
        fragment::tagContent::Tag _tag;
        Status _status;
        base::Opt<bool> _hidden;
        Link _link;
        base::Owned<std::string> _template;
        std::string _lastUpdate;
    };

    Object();
    // Takes ownership; a null meta throws a text (const char*).
    explicit Object(Meta* meta);
    KEST_JSON_SCHEMA_COPY(Object)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)
    ~Object() override;

    Object& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // Documents override both to return their own Meta type.
    virtual Meta* getMeta();
    virtual const Meta* getMeta() const;

    bool hasExtension() const { return _extension.has(); }
    Extension* getExtension() { return _extension.get(); }
    const Extension* getExtension() const { return _extension.get(); }
    void addExtension() { _extension.ensure(); }
    void clearExtension() { _extension.clear(); }
    void setExtension(const Extension& extension) { _extension.set(extension); }

    static const char* const sIllegalConstructor; // "[Object] illegal constructor call, ..."
    static const char* const sFromJsonWithoutMeta;
    static const char* const sToJsonWithoutMeta;

protected:
    // equals of a document that is equal only to another D (or one derived from it).
    template <class D> bool equalsSameClass(const base::JsonSchema& other) const
    {
        return &other == this || (dynamic_cast<const D*>(&other) && Object::equals(other));
    }

    base::Owned<Meta> _meta;
    base::Owned<Extension> _extension;
};

} // namespace schema
} // namespace kest

// Inside a document class, after its nested Meta: KEST_JSON_SCHEMA_COPY and
// both getMeta, returning the document's own Meta.
#define KEST_SCHEMA_DOCUMENT(Class)                                                      \
    KEST_JSON_SCHEMA_COPY(Class)                                                         \
    Meta* getMeta() override { return static_cast<Meta*>(_meta.get()); }                 \
    const Meta* getMeta() const override { return static_cast<const Meta*>(_meta.get()); }

// A document with nothing beside its meta: KEST_SCHEMA_DOCUMENT, assigned as any
// Object. equals stays Object's unless the class declares its own.
#define KEST_SCHEMA_PLAIN_DOCUMENT(Class)                  \
    KEST_SCHEMA_DOCUMENT(Class)                            \
    Class& assign(const base::JsonSchema& other) override \
    {                                                      \
        Object::assign(other);                             \
        return *this;                                      \
    }

// Inside a document's Meta: KEST_JSON_SCHEMA_COPY, and clear back to a
// default-constructed meta of the class through assign.
#define KEST_SCHEMA_META          \
    KEST_JSON_SCHEMA_COPY(Meta)   \
    void clear() override { assign(Meta()); }
