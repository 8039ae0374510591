/*
 * Renders a tree of format nodes as indented text, one labelled block per node. Each dump override
 * first calls FormatBase::dump for the bracketed type header, then writes its own details one
 * level deeper. Nodes with children recurse through dumpChild or, for a condition, through the
 * branch loop, so nested nodes land two levels below their parent. Output is appended to the
 * caller's string, and nothing in it is cleared.
 */
#include "nvdefs/format/FormatBase.h"

#include "kest/util/StringUtils.h"

namespace kest {
namespace nvdefs {
namespace format {

using util::StringUtils;

const char* formatTypeName(int32_t type)
{
    switch (type) {
    case FT_Base: return "FT_Base";
    case FT_Format: return "FT_Format";
    case FT_Concatenation: return "FT_Concatenation";
    case FT_FormattedString: return "FT_FormattedString";
    case FT_Condition: return "FT_Condition";
    case FT_Date: return "FT_Date";
    case FT_Time: return "FT_Time";
    case FT_Field: return "FT_Field";
    default: return "(unknown)";
    }
}

FormatBase::~FormatBase() = default;

void FormatBase::indent(std::string& out, int level)
{
    // Three spaces per level, so level 2 gives 6. The guard keeps a negative level from turning
    // into a huge unsigned count in the cast.
    if (level > 0) out.append(static_cast<size_t>(level) * 3, ' ');
}

// At level 0 the index label is indented by 3 spaces and the child's own header by 6. A null child
// is printed on the label's line and ends the recursion there.
void FormatBase::dumpChild(std::string& out, int level, size_t index, const FormatBase* child)
{
    indent(out, level + 1);
    out += '[';
    out += StringUtils::toString(static_cast<uint64_t>(index));
    out += ']';
    if (!child) {
        out += " (null)\n";
        return;
    }
    out += '\n';
    child->dump(out, level + 2);
}

void FormatBase::dump(std::string& out, int level) const
{
    indent(out, level);
    out += '[';
    out += formatTypeName(_type);
    out += "]\n";
}

Concatenation::~Concatenation() = default;

void Concatenation::dump(std::string& out, int level) const
{
    FormatBase::dump(out, level);
    for (size_t i = 0; i < _parts.size(); ++i) dumpChild(out, level, i, _parts[i].get());
}

Field::~Field() = default;

// Creates the scaling on first use, so the call itself changes the field: from then on dump prints
// the scaling part, even if the caller sets nothing. The field keeps ownership of the returned
// object.
Field::Scaling& Field::getScaling()
{
    if (!_scaling) _scaling.reset(new Scaling());
    return *_scaling;
}

void Field::dump(std::string& out, int level) const
{
    FormatBase::dump(out, level);
    indent(out, level + 1);
    out += "field spec: ";
    out += _path;
    // Zero means that no conversion character is set; with 'd' the output gains '%d' in quotes.
    if (_conversion != 0) {
        out += " '%";
        out += _conversion;
        out += '\'';
    }
    if (_scaling) {
        out += " * ";
        out += StringUtils::toString(_scaling->factor);
        out += " + ";
        out += StringUtils::toString(_scaling->offset);
        out += "   mode=";
        out += StringUtils::toString(_scaling->mode);
        out += " index=";
        out += StringUtils::toString(_scaling->index);
    }
    out += '\n';
}

FormattedString::~FormattedString() = default;

void FormattedString::dump(std::string& out, int level) const
{
    FormatBase::dump(out, level);
    indent(out, level + 1);
    out += '"';
    out += _text;
    out += "\"\n";
    if (_args.empty()) {
        indent(out, level + 1);
        out += "(empty)\n";
    }
    for (size_t i = 0; i < _args.size(); ++i) dumpChild(out, level, i, _args[i].get());
}

Condition::~Condition() = default;

void Condition::dump(std::string& out, int level) const
{
    FormatBase::dump(out, level);
    indent(out, level + 1);
    out += "if:\n";
    indent(out, level + 2);
    out += _fieldSpec;
    out += _operator == OP_Equal ? "==" : _operator == OP_NotEqual ? "!=" : "(unknown)";
    out += ' ';
    out += StringUtils::toString(_value);
    out += '\n';
    // Both branches are listed even when null, so a condition without an else part still shows
    // that line.
    const struct {
        const char* label;
        const FormatBase* branch;
    } branches[] = {{"then:", _then.get()}, {"else:", _else.get()}};
    for (const auto& branch : branches) {
        indent(out, level + 1);
        out += branch.label;
        if (!branch.branch) {
            out += " (null)\n";
            continue;
        }
        out += '\n';
        branch.branch->dump(out, level + 2);
    }
}

ArgumentExpression::~ArgumentExpression() = default;

void ArgumentExpression::dump(std::string& out, int level) const
{
    FormatBase::dump(out, level);
    indent(out, level + 1);
    out += "expressions:";
    if (_args.empty()) out += "(empty)";
    out += '\n';
    for (size_t i = 0; i < _args.size(); ++i) {
        indent(out, level + 2);
        out += '[';
        out += StringUtils::toString(static_cast<uint64_t>(i));
        out += "] ";
        // The subclass names the argument by position. A null result leaves the name out, but the
        // index and value are still printed.
        const char* name = argumentName(i);
        if (name) out += name;
        out += " = ";
        out += _args[i];
        out += '\n';
    }
}

Date::~Date() = default;

const char* Date::argumentName(size_t index) const
{
    static const char* const names[] = {"year", "month", "day"};
    // The bound must match the table's length; index 1 gives "month", index 3 gives null.
    return index < 3 ? names[index] : nullptr;
}

Time::~Time() = default;

const char* Time::argumentName(size_t index) const
{
    static const char* const names[] = {"hour", "minute", "second", "millisecond"};
    return index < 4 ? names[index] : nullptr;
}

} // namespace format

} // namespace nvdefs
} // namespace kest
