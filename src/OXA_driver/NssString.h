#pragma once

#include <string>

namespace kest {
namespace lon_driver {

// The object server's UTF-16 texts and our narrow (UTF-8) ones.
class NssString {
public:
    // An unpaired surrogate is left out and everything else kept.
    static std::string toNarrow(const std::u16string& text);
    static std::u16string toWide(const std::string& text);
};

} // namespace lon_driver
} // namespace kest
