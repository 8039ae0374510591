#pragma once

// A command line for Runner::parseArgs, with the standard streams captured around it.

#include "runner/Runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kest {
namespace testing {

// An argument vector that parseArgs may change, as the real one.
class Args {
public:
    Args(std::initializer_list<std::string> options) : Args(std::vector<std::string>(options)) {}
    explicit Args(const std::vector<std::string>& options)
    {
        _texts.push_back("runner");
        _texts.insert(_texts.end(), options.begin(), options.end());
        for (std::string& text : _texts) _pointers.push_back(&text[0]);
        _pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(_texts.size()); }
    char** argv() { return _pointers.data(); }
    // The text as it now stands in the vector.
    std::string at(size_t index) const { return _pointers[index]; }

private:
    std::vector<std::string> _texts;
    std::vector<char*> _pointers;
};

struct Parsed {
    int code;
    std::string out;
    std::string err;
};

// Parses into the runner with standard output and error captured.
inline Parsed parse(runner::Runner& runner, Args& args)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Parsed result;
    result.code = runner::Runner::parseArgs(args.argc(), args.argv(), runner);
    std::fflush(stdout);
    result.err = ::testing::internal::GetCapturedStderr();
    result.out = ::testing::internal::GetCapturedStdout();
    return result;
}

} // namespace testing
} // namespace kest
