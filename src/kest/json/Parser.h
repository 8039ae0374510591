#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace kest {
namespace json {

class Value;
class ParserImpl;

// Lenient JSON reader: missing and trailing commas, any escaped character and
// text after the top-level value are accepted. Fills its root in place; a
// failed parse keeps what was read before the failure.
class KEST_API Parser {
public:
    enum State {
        Done = 0,        // one complete value was read
        Incomplete = 1,  // the input ended where more was needed
        Malformed = 2,   // the input does not follow the grammar
    };

    // Deepest nesting of arrays and objects that is accepted.
    static constexpr int kMaxDepth = 512;

    // Given a value, the parser fills it and never deletes it; given none, it
    // creates its root on the first parse and owns it.
    explicit Parser(Value* root = nullptr);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads from the stream's buffer, starting at its current position.
    State parse(std::istream& in);
    State parse(const std::string& text);
    State parse(const char* data, size_t size);

    Value* getRoot() const { return _root; }
    // Hands the root over to the caller; the next parse creates a new one.
    Value* releaseRoot();

private:
    ParserImpl* _impl;
    Value* _root;
    bool _ownsRoot;
};

} // namespace json
} // namespace kest
