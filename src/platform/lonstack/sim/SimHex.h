#pragma once

// Hexadecimal text of the description and of the call log: two digits per
// byte, upper case out, either case in, nothing else allowed.
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtTypes.h"

#include <string>
#include <vector>

namespace lonstack {
namespace sim {

inline int hexDigit(char c) { return kest::util::BinaryUtils::hexValue(static_cast<unsigned char>(c)); }

// False for an odd length or any character that is not a digit.
inline bool parseHex(const std::string& text, std::vector<byte>& out)
{
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<byte>(high * 16 + low));
    }
    return true;
}

inline std::string hexOf(const byte* data, size_t length)
{
    std::string out;
    out.reserve(2 * length);
    kest::util::BinaryUtils::bufferToString(out, data, static_cast<uint32_t>(length), std::string());
    return out;
}

inline std::string hexOf(const std::vector<byte>& bytes) { return hexOf(bytes.data(), bytes.size()); }

} // namespace sim
} // namespace lonstack
