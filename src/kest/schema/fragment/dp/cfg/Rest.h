#pragma once

#include "kest/base/JsonSchema.h"

#include <bitset>
#include <cstdint>
#include <string>

namespace kest {
namespace schema {
namespace fragment {
namespace dp {
namespace cfg {

// REST access settings of an application value: the methods it accepts and
// whether it accepts a stream. Reading never fails.
class KEST_API Rest : public base::JsonSchema {
public:
    // Also the bit position of the method's flag.
    enum Method : int32_t {
        M_UNKNOWN = -1,
        M_POST = 0,
        M_PUT = 1,
        M_GET = 2,
        M_DELETE = 3,
        M_HEAD = 4,
    };
    typedef std::bitset<5> Methods;

    static const std::string str_methods;
    static const std::string str_acceptStream;

    Rest();
    KEST_JSON_SCHEMA_COPY(Rest)
    KEST_SCHEMA_MEMBERS(base::JsonSchema)

    Rest& assign(const base::JsonSchema& other) override;
    bool equals(const base::JsonSchema& other) const override;
    void toJson(json::Value& target) const override;
    bool fromJson(const json::Value& source, base::JsonParsingStack& stack) override;

    Methods& getMethods() { return _methods; }
    const Methods& getMethods() const { return _methods; }
    // A method outside 0..4 throws std::out_of_range.
    void setMethod(Method method, bool on) { _methods.set(static_cast<size_t>(method), on); }
    bool hasMethod(Method method) const { return _methods.test(static_cast<size_t>(method)); }

    bool getAcceptStream() const { return _acceptStream.get(); }
    void setAcceptStream(bool value) { _acceptStream.set(value); }
    bool hasAcceptStream() const { return _acceptStream.has(); }
    void clearAcceptStream() { _acceptStream.clear(); }

    // Exact match; any other text gives M_UNKNOWN (-1).
    static Method toMethod(const std::string& text);
    // The empty text for a number outside 0..4.
    static const std::string& toString(Method method);

private:
    Methods _methods;
    base::Opt<bool> _acceptStream;
};

} // namespace cfg
} // namespace dp
} // namespace fragment
} // namespace schema
} // namespace kest
