#pragma once

namespace kest {
namespace json {

class Value;

// Reads a whole JSON file into a value.
class JsonFileReader {
public:
    // Clears target and parses the file into it; true only for a complete value.
    bool load(const char* path, Value& target);
};

} // namespace json
} // namespace kest
