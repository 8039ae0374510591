#pragma once

#include "nvdefs/Format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kest {
namespace nvdefs {
namespace format {

// Parses the format strings of the resource files:
//   text(("%d", a))  text(((sel == 1) ? ("%d", u.a) : ("%d", u.b)))  text(("%s", a), date(y, m, d))
// A failed parse leaves an incomplete result and the error text.
class NVDEFS_API FormatParser {
public:
    // Formats nested deeper than this are refused ("format nested too deeply"), so
    // that a hostile resource file cannot exhaust the stack.
    static constexpr int MAX_DEPTH = 64;

    FormatParser();
    FormatParser(const FormatParser&) = delete;
    FormatParser& operator=(const FormatParser&) = delete;
    ~FormatParser();

    // Parses the text into a new result; on success its root is set.
    bool parse(const std::string& text);

    // The parse result; the caller may take it over.
    std::unique_ptr<Format> _result;
    // The first error with its position, later errors of the same parse after "; ".
    std::string _error;
    // Error texts end with the rest of the input from the error's position.
    bool _showRest = false;

private:
    char current() const { return _pos < _text.size() ? _text[_pos] : '\0'; }
    bool atEnd() const { return _pos >= _text.size(); }
    void skipWhitespace();
    // One character on, then past white space.
    void advance();
    // The character n tokens ahead, without moving.
    char peek(int n) const;
    bool fail(const char* message);
    bool fail(const std::string& message);
    bool startsWithWord(const char* word) const;

    bool parseFormat(std::unique_ptr<FormatBase>& out);
    bool parseStringFormat(std::unique_ptr<FormatBase>& out);
    bool parseQuotedString(std::string& out);
    bool parseCondition(std::unique_ptr<FormatBase>& out);
    bool parseConcatenation(std::unique_ptr<FormatBase>& out);
    bool parseConcatenationPart(std::unique_ptr<FormatBase>& out);
    bool parseArguments(ArgumentExpression& expression);
    bool parseFieldSpec(Field& field);
    bool parseFieldName(std::string& out);
    bool parseNumber(double& out);
    bool parseInteger(int32_t& out);
    void analyzeFormatSpecs(FormattedString& formatted) const;

    std::string _text;
    size_t _pos = 0;
    int _depth = 0;
};

} // namespace format
} // namespace nvdefs
} // namespace kest
