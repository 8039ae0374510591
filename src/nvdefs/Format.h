#pragma once

#include "nvdefs/format/FormatBase.h"

#include <memory>
#include <string>

namespace kest {
namespace nvdefs {

// A parsed format string: the tree of one format of a var type.
class NVDEFS_API Format : public format::FormatBase {
public:
    Format() : FormatBase(format::FT_Format) {}
    ~Format() override;
    void dump(std::string& out, int level) const override;

    // The format's text as the type loader found it (the parser leaves it empty).
    std::string _text;
    // The format key of the variant it belongs to; empty for a type's own format.
    std::string _key;
    std::unique_ptr<format::FormatBase> _root;
};

} // namespace nvdefs
} // namespace kest
