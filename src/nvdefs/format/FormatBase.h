#pragma once

#include "nvdefs/NvdefsApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace nvdefs {
namespace format {

enum FormatType : int32_t {
    FT_Base = 0,
    FT_Format = 1,
    FT_Concatenation = 2,
    FT_FormattedString = 3,
    FT_Condition = 4,
    FT_Date = 5,
    FT_Time = 6,
    FT_Field = 7,
};

// "FT_Base" ... "FT_Field"; "(unknown)" for any other value.
NVDEFS_API const char* formatTypeName(int32_t type);

// A node of a parsed format string. Each node owns its children.
class NVDEFS_API FormatBase {
public:
    explicit FormatBase(FormatType type) : _type(type) {}
    FormatBase(const FormatBase&) = delete;
    FormatBase& operator=(const FormatBase&) = delete;
    virtual ~FormatBase();
    // Appends the node's description at the indentation of level (three blanks each).
    virtual void dump(std::string& out, int level) const;

    FormatType getType() const { return _type; }

    FormatType _type;

protected:
    static void indent(std::string& out, int level);
    // "[index]" one level in, then the child two levels in, or " (null)".
    static void dumpChild(std::string& out, int level, size_t index, const FormatBase* child);
};

// Parts shown one after the other.
class NVDEFS_API Concatenation : public FormatBase {
public:
    Concatenation() : FormatBase(FT_Concatenation) {}
    ~Concatenation() override;
    void dump(std::string& out, int level) const override;

    std::vector<std::unique_ptr<FormatBase>> _parts;
};

// One argument of a formatted string: a member path, its conversion letter and an
// optional scaling with a unit reference (mode:index).
class NVDEFS_API Field : public FormatBase {
public:
    struct Scaling {
        double factor = 1.0;
        double offset = 0.0;
        int32_t mode = -1;
        int32_t index = -1;
    };

    Field() : FormatBase(FT_Field) {}
    ~Field() override;
    void dump(std::string& out, int level) const override;

    // Created with its defaults on first request.
    Scaling& getScaling();
    const Scaling* findScaling() const { return _scaling.get(); }

    std::string _path;
    // The letter after "%" for this argument; 0 while none is assigned.
    char _conversion = 0;

private:
    std::unique_ptr<Scaling> _scaling;
};

// A printf-like text with its argument fields.
class NVDEFS_API FormattedString : public FormatBase {
public:
    FormattedString() : FormatBase(FT_FormattedString) {}
    ~FormattedString() override;
    void dump(std::string& out, int level) const override;

    // The characters between the quotes, backslashes unchanged.
    std::string _text;
    std::vector<std::unique_ptr<Field>> _args;
};

// ((field == value) ? then : else), or with "!=".
class NVDEFS_API Condition : public FormatBase {
public:
    enum Operator : int32_t {
        OP_Equal = 0,
        OP_NotEqual = 1,
    };

    Condition() : FormatBase(FT_Condition) {}
    ~Condition() override;
    void dump(std::string& out, int level) const override;

    std::string _fieldSpec;
    int32_t _operator = OP_NotEqual;
    int32_t _value = 0;
    std::unique_ptr<FormatBase> _then;
    std::unique_ptr<FormatBase> _else;
};

// A function over member paths: date(...) or time(...).
class NVDEFS_API ArgumentExpression : public FormatBase {
public:
    ~ArgumentExpression() override;
    void dump(std::string& out, int level) const override;
    // Null beyond the last position.
    virtual const char* argumentName(size_t index) const = 0;

    std::vector<std::string> _args;
    size_t _minArgs;
    size_t _maxArgs;

protected:
    ArgumentExpression(FormatType type, size_t minArgs, size_t maxArgs)
        : FormatBase(type), _minArgs(minArgs), _maxArgs(maxArgs)
    {
    }
};

class NVDEFS_API Date : public ArgumentExpression {
public:
    Date() : ArgumentExpression(FT_Date, 3, 3) {}
    ~Date() override;
    const char* argumentName(size_t index) const override;
};

class NVDEFS_API Time : public ArgumentExpression {
public:
    Time() : ArgumentExpression(FT_Time, 2, 4) {}
    ~Time() override;
    const char* argumentName(size_t index) const override;
};

} // namespace format
} // namespace nvdefs
} // namespace kest
