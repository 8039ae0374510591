#pragma once

#include "kest/base/KestApi.h"

namespace kest {
namespace json {

class Value;

// Reads a whole JSON file into a value.
class KEST_API JsonFileReader {
public:
    // Clears target and parses the file into it; true only for a complete value.
    bool load(const char* path, Value& target);
};

} // namespace json
} // namespace kest
