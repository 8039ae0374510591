#include "kest/xml/XmlParser.h"

#include "kest/base/Logger.h"

#include <expat.h>

#include <cstring>
#include <new>
#include <streambuf>
#include <string_view>
#include <unordered_map>
#include <vector>

using kest::base::Logger;

namespace kest {
namespace xml {

namespace {

const std::streamsize kChunkSize = 1024;

// Read-only stream buffer over a text, so that parsing a text needs no copy of it.
class TextStreamBuf : public std::streambuf {
public:
    explicit TextStreamBuf(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());  // the get area is never written
        setg(begin, begin, begin + text.size());
    }
};

inline void splitName(const char* raw, std::string_view& prefix, std::string_view& local)
{
    const char* colon = std::strchr(raw, ':');
    if (colon == nullptr) {
        prefix = std::string_view();
        local = std::string_view(raw);
    } else {
        prefix = std::string_view(raw, static_cast<size_t>(colon - raw));
        local = std::string_view(colon + 1);
    }
}

// Kept texts (an open element's names from the last element at its depth, an attribute's
// value from the last element of its name) are often the same again: then they stay.
inline void assignChanged(std::string& to, std::string_view from)
{
    // An empty view may have no data at all: memcmp must not see it.
    if (to.size() == from.size() && (from.empty() || std::memcmp(to.data(), from.data(), from.size()) == 0)) return;
    to.assign(from.data(), from.size());
}

// The same for a value as expat gives it: one pass finds both whether it changed and,
// when it did not, that it ends where the kept one does.
inline void assignChanged(std::string& to, const char* from)
{
    const char* kept = to.c_str();
    size_t i = 0;
    while (from[i] != '\0' && from[i] == kept[i]) ++i;
    if (from[i] == '\0' && i == to.size()) return;
    to.assign(from);
}

} // namespace

class XmlParserImpl {
    // One attribute of the last element of a name: its name as written and its entry in the map.
    struct Slot {
        std::string name;
        size_t prefixLength;
        bool prefixed;
        AttributeMap::iterator entry;
        // The entry's key: a node the handler erased may come back at the same address
        // under another name.
        QName key;
        std::string_view prefix() const { return std::string_view(name.data(), prefixLength); }
    };
    static constexpr size_t kMaxSlots = 16;
    static constexpr size_t kMaxShapes = 64;
    struct Shape {
        AttributeMap map;
        std::vector<Slot> slots;
        bool intact = false;  // map holds exactly the entries of slots
    };

public:
    explicit XmlParserImpl(XmlParser* owner) : _owner(owner), _parser(nullptr), _skipDepth(0), _stopState(XmlParser::None)
    {
        create();
    }

    ~XmlParserImpl()
    {
        if (_parser != nullptr) XML_ParserFree(_parser);
    }

    XmlParserImpl(const XmlParserImpl&) = delete;
    XmlParserImpl& operator=(const XmlParserImpl&) = delete;

    void create()
    {
        if (_parser != nullptr) XML_ParserFree(_parser);
        // No namespace processing: names arrive as written, prefix and colon included.
        _parser = XML_ParserCreate(nullptr);
        if (_parser == nullptr) throw std::bad_alloc();
        XML_SetElementHandler(_parser, &XmlParserImpl::startHandler, &XmlParserImpl::endHandler);
        XML_SetCharacterDataHandler(_parser, &XmlParserImpl::charDataHandler);
        XML_SetUserData(_parser, this);
        // A new document numbers its namespaces anew: no entry of the last one is reused.
        for (auto& shape : _shapes) recycle(shape.second.map);
        _shapes.clear();
        _shapeAtDepth.clear();
        recycle(_attributes);
        _value.clear();
        _skipDepth = 0;
        _stopState = XmlParser::None;
    }

    XmlParser::State parse(std::istream& in)
    {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[XmlParserImpl::parse]\n");
        char chunk[kChunkSize];
        XML_Status status;
        if (in.fail()) {
            status = XML_Parse(_parser, chunk, 0, XML_TRUE);
        } else {
            do {
                in.read(chunk, kChunkSize);
                // a short read at the end of the input sets the fail flag
                const bool final = in.fail();
                status = XML_Parse(_parser, chunk, static_cast<int>(in.gcount()), final ? XML_TRUE : XML_FALSE);
            } while (in.good() && status == XML_STATUS_OK);
        }
        if (status == XML_STATUS_OK) return XmlParser::Done;
        if (status == XML_STATUS_ERROR && XML_GetErrorCode(_parser) == XML_ERROR_ABORTED) return _stopState;
        return XmlParser::Error;
    }

    void skipElement() { _skipDepth = 1; }

    void stop(bool success)
    {
        _stopState = success ? XmlParser::Done : XmlParser::Error;
        XML_StopParser(_parser, XML_FALSE);
    }

private:
    static void XMLCALL startHandler(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<XmlParserImpl*>(data)->onStartElement(name, attributes);
    }
    static void XMLCALL endHandler(void* data, const XML_Char* name)
    {
        static_cast<XmlParserImpl*>(data)->onEndElement(name);
    }
    static void XMLCALL charDataHandler(void* data, const XML_Char* text, int length)
    {
        static_cast<XmlParserImpl*>(data)->onCharData(text, length);
    }

    void onStartElement(const char* name, const char** attributes)
    {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[XmlParserImpl::onStartElement] <%s>\n", name);
        Context& context = _owner->_context;
        NamespaceStack& namespaces = context.getNamespaces();
        ElementEntry& entry = context.getElements().push();
        namespaces.pushLevel();
        // text before a child element is never delivered
        _value.clear();

        std::string_view prefix;
        std::string_view local;
        splitName(name, prefix, local);

        const bool any = attributes != nullptr && attributes[0] != nullptr;
        Shape* shape = any ? shapeOf(name, context.getElements().size() - 1) : nullptr;
        AttributeMap& map = shape ? shape->map : _attributes;
        if (!shape || !refill(*shape, attributes)) {
            recycle(map);
            if (any) analyzeAttributes(attributes, map);
            if (shape) remember(*shape, attributes);
        }

        assignChanged(entry.prefix, prefix);
        assignChanged(entry.name.localName, local);
        entry.name.namespaceId = namespaces.lookup(prefix);

        if (_skipDepth != 0) {
            ++_skipDepth;
            if (Logger::_logLevel >= Logger::TRACE)
                Logger::trace("[XmlParserImpl::onStartElement] <%s> ignoring (skip=%ld)\n", name,
                              static_cast<long>(_skipDepth));
            return;
        }
        _owner->onElement(entry.name, map);
        if (shape) checkIntact(*shape);
    }

    // The attributes of elements of one name, kept from one to the next; null once there
    // are too many names to keep.
    Shape* shapeOf(const char* name, size_t depth)
    {
        // Elements at one depth mostly have the name of the last one there that had attributes.
        if (depth < _shapeAtDepth.size()) {
            const KnownShape& known = _shapeAtDepth[depth];
            if (known.shape != nullptr && std::strcmp(known.name->c_str(), name) == 0) return known.shape;
        } else {
            _shapeAtDepth.resize(depth + 1);
        }
        _nameProbe.assign(name);
        auto found = _shapes.find(_nameProbe);
        if (found == _shapes.end()) {
            if (_shapes.size() >= kMaxShapes) return nullptr;
            found = _shapes.emplace(_nameProbe, Shape()).first;
        }
        _shapeAtDepth[depth] = KnownShape{&found->first, &found->second};
        return &found->second;
    }

    // Elements of one kind follow each other with the same attributes: when this one has
    // the names of the last, in the same order, bound alike, and the map is as it was left,
    // only the values change.
    bool refill(Shape& shape, const char** attributes)
    {
        std::vector<Slot>& slots = shape.slots;
        if (!shape.intact || slots.empty()) return false;
        NamespaceStack& namespaces = _owner->_context.getNamespaces();
        size_t n = 0;
        for (; attributes[2 * n] != nullptr; ++n) {
            if (n == slots.size()) return false;
            const Slot& slot = slots[n];
            if (std::strcmp(slot.name.c_str(), attributes[2 * n]) != 0) return false;
            if (slot.prefixed && namespaces.lookup(slot.prefix()) != slot.entry->first.namespaceId) return false;
        }
        if (n != slots.size()) return false;
        for (size_t i = 0; i < n; ++i) assignChanged(slots[i].entry->second, attributes[2 * i + 1]);
        return true;
    }

    // The entries of this element's attributes, in the order written, when each has one
    // of its own (no declaration, no duplicate, no unbound prefix).
    void remember(Shape& shape, const char** attributes)
    {
        std::vector<Slot>& slots = shape.slots;
        AttributeMap& map = shape.map;
        slots.clear();
        shape.intact = false;
        if (!_pending.empty()) return;
        size_t n = 0;
        for (; attributes[2 * n] != nullptr; ++n) {
        }
        if (n == 0 || n > kMaxSlots || n != map.size()) return;
        for (size_t i = 0; i < n; ++i) {
            const char* name = attributes[2 * i];
            std::string_view prefix;
            std::string_view local;
            splitName(name, prefix, local);
            _probe.namespaceId = prefix.empty() ? 0 : _owner->_context.getNamespaces().lookup(prefix);
            _probe.localName.assign(local.data(), local.size());
            auto found = map.find(_probe);
            if (found == map.end()) {
                slots.clear();
                return;
            }
            slots.push_back(Slot{name, prefix.size(), !prefix.empty(), found, found->first});
        }
        shape.intact = true;
    }

    // The handler may have changed the map: then the next element builds it again.
    void checkIntact(Shape& shape)
    {
        if (!shape.intact) return;
        if (shape.map.size() != shape.slots.size()) {
            shape.intact = false;
            return;
        }
        for (auto it = shape.map.begin(); it != shape.map.end(); ++it) {
            bool ours = false;
            for (const Slot& slot : shape.slots)
                if (slot.entry == it) {
                    ours = it->first == slot.key;
                    break;
                }
            if (!ours) {
                shape.intact = false;
                return;
            }
        }
    }

    // Map nodes are kept for the next element, so attributes cost no allocation.
    void recycle(AttributeMap& map)
    {
        while (!map.empty()) _spareNodes.push_back(map.extract(map.begin()));
    }

    void store(AttributeMap& map, int32_t id, std::string_view local, const char* value)
    {
        if (_spareNodes.empty()) {
            map[QName(id, std::string(local))] = value;
            return;
        }
        AttributeMap::node_type node = std::move(_spareNodes.back());
        _spareNodes.pop_back();
        node.key().namespaceId = id;
        node.key().localName.assign(local.data(), local.size());
        node.mapped().assign(value);
        auto result = map.insert(std::move(node));
        if (!result.inserted) {
            result.position->second = value;
            _spareNodes.push_back(std::move(result.node));
        }
    }

    void analyzeAttributes(const char** attributes, AttributeMap& map)
    {
        NamespaceStack& namespaces = _owner->_context.getNamespaces();
        _pending.clear();
        for (size_t i = 0; attributes[i] != nullptr; i += 2) {
            const char* name = attributes[i];
            const char* value = attributes[i + 1];
            std::string_view prefix;
            std::string_view local;
            splitName(name, prefix, local);
            if (prefix.empty() && local == "xmlns") {
                namespaces.declare(std::string_view(), value);
            } else if (prefix == "xmlns") {
                namespaces.declare(local, value);
            } else if (prefix.empty()) {
                store(map, 0, local, value);
            } else {
                int32_t id = namespaces.lookup(prefix);
                if (id >= 0) {
                    store(map, id, local, value);
                } else {
                    // a later declaration on this element may still bind it
                    _pending.push_back(i);
                }
            }
        }
        for (size_t i : _pending) {
            const char* name = attributes[i];
            std::string_view prefix;
            std::string_view local;
            splitName(name, prefix, local);
            int32_t id = namespaces.lookup(prefix);
            if (id < 0 && Logger::_logLevel >= Logger::DEBUG)
                Logger::debug("[XmlParserImpl::analyzeAttributes] unresolved namespace prefix in attribute '%s'\n",
                              name);
            store(map, id, local, attributes[i + 1]);
        }
    }

    void onCharData(const char* text, int length)
    {
        if (Logger::_logLevel >= Logger::TRACE) {
            std::string piece(text, static_cast<size_t>(length));
            Logger::trace("[XmlParserImpl::onCharData] text: >>>%s<<<\n", piece.c_str());
        }
        ElementStack& elements = _owner->_context.getElements();
        if (!elements.empty() && elements.top().childEnded) {
            if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[XmlParserImpl::onCharData] ignoring\n");
            return;
        }
        _value.append(text, static_cast<size_t>(length));
    }

    void onEndElement(const char* name)
    {
        if (Logger::_logLevel >= Logger::TRACE) Logger::trace("[XmlParserImpl::onEndElement] </%s>\n", name);
        Context& context = _owner->_context;
        ElementStack& elements = context.getElements();
        if (elements.empty()) return;  // expat pairs every end with a start
        ElementEntry& entry = elements.top();
        if (!_value.empty() && !entry.childEnded) {
            if (_skipDepth == 0) _owner->onValue(_value);
            _value.clear();
        }
        if (_skipDepth != 0) {
            --_skipDepth;
        } else {
            _owner->onElementEnd(entry.name);
        }
        elements.pop();
        context.getNamespaces().popLevel();
    }

    XmlParser* _owner;
    XML_Parser _parser;
    std::string _value;
    int32_t _skipDepth;
    XmlParser::State _stopState;
    std::vector<size_t> _pending;  // attributes put aside for the second pass
    AttributeMap _attributes;      // handed to onElement, kept for the next element
    std::vector<AttributeMap::node_type> _spareNodes;

    std::unordered_map<std::string, Shape> _shapes;
    // The shape asked for last at each depth and its name (nodes of the map stay where they are).
    struct KnownShape {
        const std::string* name = nullptr;
        Shape* shape = nullptr;
    };
    std::vector<KnownShape> _shapeAtDepth;
    std::string _nameProbe;
    QName _probe;
};

XmlParser::XmlParser() : _impl(new XmlParserImpl(this)) {}

XmlParser::~XmlParser() = default;

void XmlParser::onElement(const QName&, AttributeMap&) {}

void XmlParser::onElementEnd(const QName&) {}

void XmlParser::onValue(const std::string&) {}

XmlParser::State XmlParser::parse(std::istream& in) { return _impl->parse(in); }

XmlParser::State XmlParser::parse(const std::string& text)
{
    TextStreamBuf buffer(text);
    std::istream in(&buffer);
    return _impl->parse(in);
}

void XmlParser::reinit()
{
    _impl->create();
    _context.reset();
}

void XmlParser::skipElement() { _impl->skipElement(); }

void XmlParser::stop(bool success) { _impl->stop(success); }

} // namespace xml
} // namespace kest
