#pragma once

#include "kest/base/JsonSchema.h"

namespace kest {
namespace schema {
namespace fragment {

// Common base of the nodes of a tag tree (tagContent::Tag, tagContent::True).
class KEST_API TagContent : public base::JsonSchema {
public:
    TagContent() = default;
    KEST_JSON_SCHEMA_COPY(TagContent)
    ~TagContent() override;

    TagContent& assign(const base::JsonSchema& other) override;
    // True for any TagContent.
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    // A group of further labels (a Tag)?
    virtual bool isContainer() const;
    // A group without labels?
    virtual bool isEmpty() const;
};

} // namespace fragment
} // namespace schema
} // namespace kest
