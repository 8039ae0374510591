#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kest {
namespace base {

// A path of text segments plus an absolute flag. Segments are held unescaped
// (they may contain "/" and "%"); escaping happens only when text is produced
// and is undone only when text is parsed.
class KEST_API Uri {
public:
    typedef std::vector<std::string> Parts;

    static const std::string sPercent;    // "%"
    static const std::string sPercentEsc; // "%25"
    static const std::string sSlash;      // "/"
    static const std::string sSlashEsc;   // "%2F"

    Uri();
    // Parses the text; an empty text leaves an absolute URI without segments.
    explicit Uri(const std::string& text);
    Uri(const Uri& other);
    ~Uri();

    Uri& operator=(const Uri& other);
    bool operator==(const Uri& other) const;
    bool operator!=(const Uri& other) const;

    bool isAbsolute() const { return _absolute; }
    bool getAbsolute() const { return _absolute; }
    void setAbsolute(bool absolute) { _absolute = absolute; }

    // True without segments, whatever the flag.
    bool isEmpty() const { return _parts.empty(); }
    // An empty text when there are no segments.
    const std::string& getFirst() const;
    const std::string& getLast() const;
    void removeLast();
    // Absolute again, no segments.
    void clear();

    Parts& getParts() { return _parts; }
    const Parts& getParts() const { return _parts; }

    // False only for the empty text. Neighbouring separators are not merged:
    // "a//b" has an empty middle segment and a trailing "/" an empty last one.
    bool parse(const std::string& text);
    std::string toString() const;
    // No segments render as "", absolute or not.
    static std::string toString(const Parts& parts, bool absolute);

    // "%" -> "%25" first, then "/" -> "%2F"; the unescape undoes it in reverse
    // order, so the pair are exact inverses. Only upper-case "%2F" is an escape.
    static std::string escapePart(const std::string& part);
    static std::string& escapePart_inplace(std::string& part);
    static std::string unescapePart(const std::string& part);
    static std::string& unescapePart_inplace(std::string& part);
    // The whole text form escaped as one segment.
    std::string escape() const;

    // "/~/" followed by the id in decimal.
    static Uri getIdUri(int32_t id);
    // "/~", the root of the document tree.
    Uri getNormalUri() const;

    // The document id (second segment) begins with "-".
    bool isNeg() const;

private:
    bool _absolute;
    Parts _parts;
};

} // namespace base
} // namespace kest
