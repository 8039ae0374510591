#pragma once

#include "kest/base/KestApi.h"

#include "kest/xml/QName.h"

#include <cassert>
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

    void pushLevel() { _levelStarts.push_back(_bindings.size()); }
    // The document level is never removed.
    void popLevel()
    {
        if (_levelStarts.size() <= 1) return;
        _bindings.resize(_levelStarts.back());
        _levelStarts.pop_back();
    }
    size_t getLevelCount() const { return _levelStarts.size(); }

    // Number of the URI, assigning the next one to a URI not seen before.
    int32_t numberOf(const std::string& uri);
    // Binds prefix (empty: the default namespace) to uri in the innermost level.
    int32_t declare(std::string_view prefix, const std::string& uri);
    // Innermost binding of the prefix, -1 when none.
    int32_t lookup(std::string_view prefix) const
    {
        for (size_t i = _bindings.size(); i-- > 0;) {
            if (_bindings[i].prefix == prefix) return _bindings[i].id;
        }
        return -1;
    }

    // -1 for a URI that has no number yet.
    int32_t getNamespaceId(const std::string& uri) const;
    // Empty for an unknown number.
    const std::string& getUri(int32_t id) const;
    int32_t getNextId() const { return static_cast<int32_t>(_urisById.size()) + 1; }

    // Numbering back to 1, only the document level left.
    void reset();

private:
    struct Binding {
        std::string prefix;
        int32_t id;
    };

    std::unordered_map<std::string, int32_t> _idsByUri;
    std::vector<std::string> _urisById;  // id 1 at index 0
    std::vector<Binding> _bindings;      // all levels, innermost last
    std::vector<size_t> _levelStarts;    // first binding of each level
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
        if (_size == _entries.size()) _entries.emplace_back();
        ElementEntry& entry = _entries[_size++];
        entry.childEnded = false;
        return entry;
    }
    // Marks the parent as having an ended child.
    void pop()
    {
        if (_size == 0) return;
        --_size;
        if (_size > 0) _entries[_size - 1].childEnded = true;
    }
    bool empty() const { return _size == 0; }
    size_t size() const { return _size; }
    // Only while an element is open.
    ElementEntry& top()
    {
        assert(_size > 0 && "no open element");
        return _entries[_size - 1];
    }
    const ElementEntry& top() const
    {
        assert(_size > 0 && "no open element");
        return _entries[_size - 1];
    }
    // 0 is the outermost element.
    const ElementEntry& at(size_t index) const { return _entries[index]; }
    void clear() { _size = 0; }

private:
    std::vector<ElementEntry> _entries;
    size_t _size = 0;
};

// Per-document state of an XmlParser.
class KEST_API Context {
public:
    NamespaceStack& getNamespaces() { return _namespaces; }
    const NamespaceStack& getNamespaces() const { return _namespaces; }
    ElementStack& getElements() { return _elements; }
    const ElementStack& getElements() const { return _elements; }

    void reset()
    {
        _namespaces.reset();
        _elements.clear();
    }

private:
    NamespaceStack _namespaces;
    ElementStack _elements;
};

} // namespace xml
} // namespace kest
