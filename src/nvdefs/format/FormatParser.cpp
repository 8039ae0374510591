/*
 * Recursive descent over one format text: after the leading "text", parseFormat() looks ahead to
 * choose between string format, condition and concatenation, and the branches of a condition lead
 * back to it. The parsing methods share the cursor _pos and leave it, on success, on the next
 * character that is not white space, so callers can test current() at once. Each node is handed to
 * its owner before its content is parsed, so an early return frees it with the tree. Errors travel
 * up as false, and outer levels may add their text to _error.
 */
#include "nvdefs/format/FormatParser.h"

#include "kest/base/Logger.h"
#include "kest/util/StringUtils.h"

#include <cstring>

namespace kest {
namespace nvdefs {
namespace format {

using base::Logger;
using util::StringUtils;

namespace {

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Dots and brackets belong to the name, so "u.a[2]" is read as one path; a "*", a comma or a blank
// ends it.
bool isFieldNameChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '[' || c == ']';
}

// The letters directly after a "%" outside an escape: "%d" gives d, "%5.1f" and "%%"
// give nothing.
std::string getFormatSpecArray(const std::string& text)
{
    // "%%d" gives nothing because the second "%" is used up as the character after the first,
    // which leaves the "d" as plain text. A backslash hides the character behind it, so "\%d"
    // gives nothing either.
    enum { Normal, Spec, Escape } state = Normal;
    std::string letters;
    for (char c : text) {
        switch (state) {
        case Normal:
            if (c == '%') state = Spec;
            else if (c == '\\') state = Escape;
            break;
        case Escape: state = Normal; break;
        case Spec:
            if (isLetter(c)) letters += c;
            state = Normal;
            break;
        }
    }
    return letters;
}

} // namespace

FormatParser::FormatParser() = default;

FormatParser::~FormatParser() = default;

void FormatParser::skipWhitespace()
{
    while (_pos < _text.size() && isWhitespace(_text[_pos])) ++_pos;
}

// At the end of the text the cursor stays at _text.size(). It must not go beyond: startsWithWord()
// calls compare(), which throws std::out_of_range for a position past the end.
void FormatParser::advance()
{
    if (_pos < _text.size()) ++_pos;
    skipWhitespace();
}

// Steps the way advance() does: at the first parenthesis of "( ( sel", peek(1) gives "(" and
// peek(2) gives "s". Past the end it gives 0.
char FormatParser::peek(int n) const
{
    size_t at = _pos;
    for (int i = 0; i < n; ++i) {
        if (at < _text.size()) ++at;
        while (at < _text.size() && isWhitespace(_text[at])) ++at;
    }
    return at < _text.size() ? _text[at] : '\0';
}

// Returns false in every case, so that callers can report and leave in one statement. Later errors
// get no position because they come from callers on the way back and concern the same spot.
bool FormatParser::fail(const char* message)
{
    if (!_error.empty()) {
        _error += "; ";
        _error += message;
        return false;
    }
    _error = message;
    _error += " (pos:";
    _error += StringUtils::toString(static_cast<uint64_t>(_pos));
    if (_pos < _text.size()) {
        _error += " '";
        _error += _text[_pos];
        _error += '\'';
    }
    _error += ')';
    if (_showRest && _pos < _text.size()) {
        _error += " : ";
        _error.append(_text, _pos, std::string::npos);
    }
    return false;
}

bool FormatParser::fail(const std::string& message)
{
    return fail(message.c_str());
}

bool FormatParser::startsWithWord(const char* word) const
{
    return _text.compare(_pos, std::strlen(word), word) == 0;
}

bool FormatParser::parse(const std::string& text)
{
    _error.clear();
    _pos = 0;
    _depth = 0;
    _text = text;
    // Made before the first check, so a failed parse leaves a Format here too, but its root is
    // only assigned after parseFormat() has succeeded.
    _result.reset(new Format());
    if (_text.empty()) return fail("empty");
    skipWhitespace();
    if (!startsWithWord("text")) return fail("does not start with 'text'");
    _pos += 4;
    skipWhitespace();
    if (current() != '(') return fail("missing opening parenthesis '(' after 'text'");
    std::unique_ptr<FormatBase> root;
    // The "(" is still current, as it belongs to the format itself. text("%d", a) gives a
    // FormattedString as root, while text(("%d", a)) gives a Concatenation with that string as its
    // one part.
    if (!parseFormat(root)) return false;
    _result->_root = std::move(root);
    return true;
}

bool FormatParser::parseFormat(std::unique_ptr<FormatBase>& out)
{
    // Every nesting of conditions and concatenations passes here.
    struct Level {
        // Held by reference so that the destructor counts back on every return path; otherwise
        // branches side by side would add up like nested ones.
        int& depth;
        explicit Level(int& d) : depth(d) { ++depth; }
        ~Level() { --depth; }
    } level(_depth);
    if (_depth > MAX_DEPTH) return fail("format nested too deeply");
    if (atEnd()) return fail("EOS in parseFormat()");
    if (current() == '(') {
        // One "(" before a quote opens a string format. Two before another character, as in "((sel
        // == 1)", open a condition. With "(((" or with two before a quote, the first opens a
        // concatenation and the second its first part.
        const char next = peek(1);
        if (next == '"') return parseStringFormat(out);
        if (next == '(') {
            const char after = peek(2);
            if (after != '"' && after != '(') return parseCondition(out);
        }
    }
    return parseConcatenation(out);
}

bool FormatParser::parseStringFormat(std::unique_ptr<FormatBase>& out)
{
    if (current() != '(') return fail("missing '(' at begin of parseStringFormat");
    advance();
    FormattedString* formatted = new FormattedString();
    out.reset(formatted);
    if (!parseQuotedString(formatted->_text)) return false;
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[parseStringFormat] found string:%s\n", formatted->_text.c_str());
    while (current() == ',') {
        advance();
        if (atEnd()) return fail("EOS in string format arguments");
        formatted->_args.emplace_back(new Field());
        if (!parseFieldSpec(*formatted->_args.back())) return false;
    }
    if (current() != ')') return fail("missing ')' at end of parseStringFormat");
    advance();
    // Comes last because the letters are matched against the complete argument list.
    // usesAsString() and isCharFormat() depend on the result.
    analyzeFormatSpecs(*formatted);
    return true;
}

bool FormatParser::parseQuotedString(std::string& out)
{
    if (current() != '"') return fail("missing opening '\"'");
    const size_t start = _pos + 1;
    size_t candidates = 0;
    size_t lastCandidate = std::string::npos;
    // Tries one quote after the other: in "a\"b" the quote behind the backslash is passed over and
    // the last one closes the string.
    for (size_t at = _text.find('"', start); at != std::string::npos; at = _text.find('"', at + 1)) {
        // The first character inside the quotes never counts as an escape.
        if (!StringUtils::isEscaped(_text, at, start + 1, '\\')) {
            out.assign(_text, start, at - start);
            _pos = at;
            advance();
            return true;
        }
        ++candidates;
        lastCandidate = at;
    }
    if (candidates == 1 && lastCandidate + 1 == _text.size()) return fail("missing '\"'");
    return fail("string not closed");
}

bool FormatParser::parseCondition(std::unique_ptr<FormatBase>& out)
{
    if (current() != '(') return fail("missing opening parenthesis of condition");
    advance();
    if (current() != '(') return fail("missing opening parenthesis of if-statement");
    advance();
    Condition* condition = new Condition();
    out.reset(condition);
    // parseFieldName() accepts an empty name, so it is refused here. findDiscriminator() can
    // therefore return an empty string for "no condition".
    if (!parseFieldName(condition->_fieldSpec) || condition->_fieldSpec.empty())
        return fail("could not parse field spec of condition");
    if (current() == '=') {
        condition->_operator = Condition::OP_Equal;
    } else if (current() == '!') {
        condition->_operator = Condition::OP_NotEqual;
    } else {
        return fail("expected '=' or '!' in condition");
    }
    // no white space between the two characters of the operator
    ++_pos;
    if (current() != '=') return fail("expected '=' in condition");
    advance();
    // Only digits are read, so the value lies between 0 and 2147483647, and "-1" fails.
    if (!parseInteger(condition->_value)) return fail("failed to parse int value");
    if (current() != ')') return fail("uexpected char after condition");
    advance();
    if (current() != '?') return fail("expected '?' after ')'");
    advance();
    if (!parseFormat(condition->_then)) return fail("failed to parse then-branch of condition");
    if (current() != ':') return fail("expected ':' after ')'");
    advance();
    if (!parseFormat(condition->_else)) return fail("failed to parse else-branch of condition");
    if (current() != ')') return fail("missing closing parenthesis of condition");
    advance();
    return true;
}

bool FormatParser::parseConcatenation(std::unique_ptr<FormatBase>& out)
{
    if (current() != '(') return fail("not a concat format");
    advance();
    Concatenation* concatenation = new Concatenation();
    out.reset(concatenation);
    do {
        concatenation->_parts.emplace_back();
        if (!parseConcatenationPart(concatenation->_parts.back())) return false;
        // The comma is optional, and one directly before the ")" is accepted. An empty "()" fails,
        // as a part is parsed before the first test for ")".
        if (current() == ',') advance();
        if (atEnd()) return fail("EOS while parsing concatenation");
    } while (current() != ')');
    advance();
    return true;
}

// A concatenation cannot be a part directly: a "(" without a quote behind it is read as a
// condition. It can stand in a branch of that condition, which goes through parseFormat().
bool FormatParser::parseConcatenationPart(std::unique_ptr<FormatBase>& out)
{
    if (current() == '(') {
        if (peek(1) == '"') {
            if (!parseFormat(out)) return fail("could not parse format for concatenation");
            return true;
        }
        if (!parseCondition(out)) return fail("could not parse condition for concatenation");
        return true;
    }
    ArgumentExpression* expression = nullptr;
    for (const char* word : {"date", "time"}) {
        if (!startsWithWord(word)) continue;
        // Both words have four letters. The cursor only moves once the "(" is found, so the error
        // below still points at the start of the word.
        size_t at = _pos + 4;
        while (at < _text.size() && isWhitespace(_text[at])) ++at;
        if (at >= _text.size() || _text[at] != '(') break;
        if (word[0] == 'd') expression = new Date();
        else expression = new Time();
        out.reset(expression);
        _pos = at;
        advance();
        break;
    }
    if (!expression) return fail("could not parse concatenation part");
    return parseArguments(*expression);
}

// Each round takes at least one character or fails, so a missing ")" ends the loop at the end of
// the text, where parseFieldName() fails.
bool FormatParser::parseArguments(ArgumentExpression& expression)
{
    size_t i = 0;
    while (current() != ')') {
        std::string name;
        if (!parseFieldName(name) || name.empty())
            return fail("faild to parse function arg #" + StringUtils::toString(static_cast<uint64_t>(i)));
        // Tested before the argument is added, so _args stays within _maxArgs: date(y, m, d, x)
        // fails at #3, counted from 0.
        if (i >= expression._maxArgs)
            return fail("faild to add function arg #" + StringUtils::toString(static_cast<uint64_t>(i)));
        expression._args.push_back(name);
        ++i;
        if (current() == ',') advance();
    }
    // the closing parenthesis
    advance();
    if (i < expression._minArgs) return fail("too few arguments for function call");
    return true;
}

// "a*0.5-40(2:3)" gives the path "a", factor 0.5, offset -40, mode 2 and index 3; the sign is left
// for parseNumber() to read. A spec may start with "*", which leaves the path empty. Without a "*"
// no Scaling is created.
bool FormatParser::parseFieldSpec(Field& field)
{
    if (current() != '*') {
        if (!parseFieldName(field._path)) return fail("could not parse field spec");
        if (field._path.empty()) return fail("empty field spec");
    }
    if (current() != '*') return true;
    advance();
    Field::Scaling& scaling = field.getScaling();
    if (!parseNumber(scaling.factor)) return fail("failed to parse floating point number");
    if (current() == '+' || current() == '-') {
        if (!parseNumber(scaling.offset)) return fail("failed to parse floating point number");
    }
    if (current() != '(') return true;
    advance();
    if (!parseInteger(scaling.mode)) return fail("could not parse mode");
    if (current() != ':') return fail("expected ':' after mode");
    advance();
    if (!parseInteger(scaling.index)) return fail("could not parse index");
    if (current() != ')') return fail("expected closing parenthesis");
    advance();
    return true;
}

bool FormatParser::parseFieldName(std::string& out)
{
    const size_t start = _pos;
    while (_pos < _text.size() && isFieldNameChar(_text[_pos])) ++_pos;
    // Something has to follow a name, at least a ")", so reaching the end here means the input is
    // incomplete. An empty name is left for the callers to judge.
    if (_pos >= _text.size()) return fail("unexpected EOS while parsing field spec");
    out.assign(_text, start, _pos - start);
    skipWhitespace();
    return true;
}

bool FormatParser::parseNumber(double& out)
{
    const size_t start = _pos;
    if (current() == '+' || current() == '-') ++_pos;
    bool dot = false;
    while (isDigit(current()) || current() == '.') {
        if (current() == '.') {
            if (dot) return fail("unexpected '.'");
            dot = true;
        }
        ++_pos;
    }
    if (current() == 'e' || current() == 'E') {
        ++_pos;
        if (current() == '+' || current() == '-') ++_pos;
        while (isDigit(current())) ++_pos;
    }
    out = StringUtils::toDouble(_text.substr(start, _pos - start));
    skipWhitespace();
    return true;
}

bool FormatParser::parseInteger(int32_t& out)
{
    const size_t start = _pos;
    while (isDigit(current())) ++_pos;
    if (atEnd()) return fail("unexpected EOS while parsing numeric value");
    // Leading zeros, an empty run and values beyond 32 bits do not give their text back.
    if (!StringUtils::toInt32(_text.substr(start, _pos - start), out))
        return fail("failed to parse int value (overflow?)");
    skipWhitespace();
    return true;
}

void FormatParser::analyzeFormatSpecs(FormattedString& formatted) const
{
    const std::string letters = getFormatSpecArray(formatted._text);
    const size_t args = formatted._args.size();
    // A mismatch is logged but does not fail the parse. One letter without arguments, as in
    // text("%d"), passes without a warning.
    if (!(letters.size() == 1 && args == 0) && letters.size() != args && Logger::_logLevel >= Logger::WARN)
        Logger::warning("[FormattedString::analyzeFormatSpecs] unmatched fmt spec size %ld: %ld args provided - "
                        "fmtSpec: '%s' - input: %s\n",
                        static_cast<long>(letters.size()), static_cast<long>(args), formatted._text.c_str(),
                        _text.c_str());
    for (size_t i = 0; i < letters.size() && i < args; ++i) formatted._args[i]->_conversion = letters[i];
}

} // namespace format
} // namespace nvdefs
} // namespace kest
