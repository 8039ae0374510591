#pragma once

#include "kest/base/KestApi.h"

#include "kest/xml/Context.h"
#include "kest/xml/QName.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace kest {
namespace xml {

class XmlParserImpl;

// Event-driven XML reader. Derive from it, override the event operations and call
// parse; events arrive synchronously on the calling thread, in document order.
// One document per parser: call reinit before parsing the next one.
class KEST_API XmlParser {
public:
    // Result of parse: Done when the document was read to its end (or stop(true)),
    // Error on any failure (or stop(false)). None is the state before any stop.
    enum State : int32_t {
        None = 0,
        Done = 2,
        Error = 3,
    };

    XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;
    virtual ~XmlParser();

    // Start of an element with its attributes; namespace declarations are not among them.
    virtual void onElement(const QName& name, AttributeMap& attributes);
    virtual void onElementEnd(const QName& name);
    // All text of an element without child elements, just before its onElementEnd;
    // not called for empty text.
    virtual void onValue(const std::string& value);

    // Reads the stream in chunks of 1024 bytes.
    State parse(std::istream& in);
    State parse(const std::string& text);

    // Prepares for a further document: new expat parser, namespace numbering from 1.
    void reinit();

    // From onElement: the element being started is skipped with everything inside it.
    void skipElement();
    // From an event operation: ends the parse at once; parse returns Done or Error.
    void stop(bool success);

    Context& getContext() { return _context; }

private:
    friend class XmlParserImpl;

    std::unique_ptr<XmlParserImpl> _impl;
    Context _context;
};

} // namespace xml
} // namespace kest
