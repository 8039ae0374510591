#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kest {
namespace base {

// Every log line that prints a message, a document or a raw body goes through here,
// so that no secret reaches a log.
class KEST_API LogText {
public:
    // The text with the value of every "password" and "authenticationKey" member
    // replaced by "***". Works on any text, also on cut or malformed JSON.
    static std::string masked(std::string_view text);

    // masked(), cut to at most `limit` bytes; a cut text ends with "... (N bytes)".
    static std::string excerpt(std::string_view text, size_t limit = 256);

    static bool isSecretKey(std::string_view key);
};

} // namespace base
} // namespace kest
