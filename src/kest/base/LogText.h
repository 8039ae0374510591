#pragma once

#include "kest/base/KestApi.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kest {
namespace base {

class Uri;

// Every log line that prints a message, a document or a raw body goes through here,
// so that no secret reaches a log and what a line shows stays on that line.
class KEST_API LogText {
public:
    // The text with the value of every member named by a secret key replaced by "***";
    // when a "url" member names a secret (hasSecretSegment), the value of every "body"
    // member too. Works on any text, also on cut or malformed JSON.
    static std::string masked(std::string_view text);
    // masked(), and every "body" member masked as well when `path` (the URI or topic the
    // message came on) names a secret.
    static std::string masked(std::string_view text, std::string_view path);

    // masked(), cut to at most `limit` bytes (a cut text ends with "... (N bytes)"), with
    // every byte that could end or forge a line escaped (see escaped()).
    static std::string excerpt(std::string_view text, size_t limit = 256);
    // The URI's text as excerpt() shows it.
    static std::string excerpt(const Uri& uri, size_t limit = 256);
    // The same for a whole message that came on `path`.
    static std::string messageExcerpt(std::string_view text, std::string_view path, size_t limit = 256);
    // The same for the body of a message to `path`: all of it is hidden when the path
    // names a secret.
    static std::string bodyExcerpt(std::string_view body, std::string_view path, size_t limit = 256);

    // Control bytes as \n, \r, \t, \b, \f or \u00XX, and bytes that are no valid UTF-8
    // as \xXX; everything else as it is.
    static std::string escaped(std::string_view text);

    // "password", "authenticationKey" and the other keys whose values are secret.
    static bool isSecretKey(std::string_view key);
    // True when a "/"-separated segment of the path is a secret key.
    static bool hasSecretSegment(std::string_view path);
    // True when the text holds a "url" member whose text names a secret.
    static bool namesSecretUrl(std::string_view text);
};

} // namespace base
} // namespace kest
