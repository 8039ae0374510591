#pragma once

#include "kest/base/KestApi.h"

#include "kest/xml/QName.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kest {
namespace xml {

// Namespace numbering and prefix bindings of one document. Levels follow the open
// elements; a new stack holds the document level only.
class KEST_API NamespaceStack {
public:
    NamespaceStack();

    void pushLevel() { levelStarts_.push_back(bindings_.size()); }
    // The document level is never removed.
    void popLevel()
    {
        if (levelStarts_.size() <= 1) return;
        bindings_.resize(levelStarts_.back());
        levelStarts_.pop_back();
    }
    size_t getLevelCount() const { return levelStarts_.size(); }

    // Number of the URI, assigning the next one to a URI not seen before.
    int32_t numberOf(const std::string& uri);
    // Binds prefix (empty: the default namespace) to uri in the innermost level.
    int32_t declare(std::string_view prefix, const std::string& uri);
    // Innermost binding of the prefix, -1 when none.
    int32_t lookup(std::string_view prefix) const
    {
        for (size_t i = bindings_.size(); i-- > 0;) {
            if (bindings_[i].prefix == prefix) return bindings_[i].id;
        }
        return -1;
    }

    // -1 for a URI that has no number yet.
    int32_t getNamespaceId(const std::string& uri) const;
    // Empty for an unknown number.
    const std::string& getUri(int32_t id) const;
    int32_t getNextId() const { return static_cast<int32_t>(urisById_.size()) + 1; }

    // Numbering back to 1, only the document level left.
    void reset();

private:
    struct Binding {
        std::string prefix;
        int32_t id;
    };

    std::unordered_map<std::string, int32_t> idsByUri_;
    std::vector<std::string> urisById_;  // id 1 at index 0
    std::vector<Binding> bindings_;      // all levels, innermost last
    std::vector<size_t> levelStarts_;    // first binding of each level
};

// An open element: its prefix as written, its resolved name, and whether one of its
// children has already ended.
struct KEST_API ElementEntry {
    std::string prefix;
    QName name;
    bool childEnded = false;
};

// Stack of open elements. Popped entries keep their storage, so a deep document does
// not allocate again for every element.
class KEST_API ElementStack {
public:
    ElementEntry& push()
    {
        if (size_ == entries_.size()) entries_.emplace_back();
        ElementEntry& entry = entries_[size_++];
        entry.childEnded = false;
        return entry;
    }
    // Marks the parent as having an ended child.
    void pop()
    {
        if (size_ == 0) return;
        --size_;
        if (size_ > 0) entries_[size_ - 1].childEnded = true;
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    ElementEntry& top() { return entries_[size_ - 1]; }
    const ElementEntry& top() const { return entries_[size_ - 1]; }
    // 0 is the outermost element.
    const ElementEntry& at(size_t index) const { return entries_[index]; }
    void clear() { size_ = 0; }

private:
    std::vector<ElementEntry> entries_;
    size_t size_ = 0;
};

// Per-document state of an XmlParser.
class KEST_API Context {
public:
    NamespaceStack& getNamespaces() { return namespaces_; }
    const NamespaceStack& getNamespaces() const { return namespaces_; }
    ElementStack& getElements() { return elements_; }
    const ElementStack& getElements() const { return elements_; }

    void reset()
    {
        namespaces_.reset();
        elements_.clear();
    }

private:
    NamespaceStack namespaces_;
    ElementStack elements_;
};

} // namespace xml
} // namespace kest
