/*
 * Dumps the base part of a format, then its tree one level deeper, or "(null)" without one.
 */
#include "nvdefs/Format.h"

namespace kest {
namespace nvdefs {

Format::~Format() = default;

void Format::dump(std::string& out, int level) const
{
    FormatBase::dump(out, level);
    if (_root) {
        _root->dump(out, level + 1);
        return;
    }
    indent(out, level + 1);
    out += "(null)\n";
}

} // namespace nvdefs
} // namespace kest
