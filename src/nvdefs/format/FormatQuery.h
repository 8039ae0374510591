#pragma once

#include "nvdefs/Format.h"

#include <string>
#include <vector>

namespace kest {
namespace nvdefs {
namespace format {

// Questions the type loader and the value conversion ask a parsed format about one
// member path (such as a.b[2], as the format strings write it).

// The field spec of the condition that decides where the member is shown; empty when
// it is shown outside conditions only, or not at all.
NVDEFS_API std::string findDiscriminator(const Format& format, const std::string& path);
// A field names exactly the path with the conversion letter "s".
NVDEFS_API bool usesAsString(const FormatBase* node, const std::string& path);
// The member is shown as one character: a field "%c", or a formatted string that is
// "%c" itself.
NVDEFS_API bool isCharFormat(const FormatBase* node, const std::string& path);
// The argument fields that name the path or a member below it; out is emptied first.
NVDEFS_API void collectFields(const FormattedString& formatted, const std::string& path,
                              std::vector<const Field*>& out, bool firstOnly);

} // namespace format
} // namespace nvdefs
} // namespace kest
