#pragma once

// A schema document of class T read from JSON text, for the benchmarks that build their
// object trees themselves.

#include "kest/base/JsonSchema.h"
#include "kest/json/Parser.h"
#include "kest/json/Value.h"

#include <string>

namespace kest {
namespace bench {

template <class T>
T* document(const std::string& text)
{
    json::Value v;
    json::Parser parser(&v);
    parser.parse(text);
    auto* d = new T();
    base::JsonParsingStack stack;
    d->fromJson(v, stack);
    return d;
}

} // namespace bench
} // namespace kest
