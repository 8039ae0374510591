#pragma once

#include "kest/base/TJsonMap.h"
#include "kest/schema/fragment/TagContent.h"

namespace kest {
namespace schema {
namespace fragment {
namespace tagContent {

// An inner node of a tag tree: label name to child node (a nested Tag or a
// True). Labels read as false are dropped; groups are JSON objects.
class KEST_API Tag : public base::TJsonMap<TagContent, TagContent> {
public:
    typedef base::TJsonMap<TagContent, TagContent> Map;

    Tag() = default;
    KEST_JSON_SCHEMA_COPY(Tag)
    ~Tag() override;

    // The children become deep copies of another tag map's children.
    Tag& assign(const base::JsonSchema& other) override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    bool isContainer() const override;
    bool isEmpty() const override;
};

// A leaf: a label that is simply set. Written as JSON true.
class KEST_API True : public TagContent {
public:
    True() = default;
    KEST_JSON_SCHEMA_COPY(True)
    ~True() override;

    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    // Succeeds only for JSON true.
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;
};

} // namespace tagContent
} // namespace fragment
} // namespace schema
} // namespace kest
