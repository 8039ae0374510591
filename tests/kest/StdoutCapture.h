#pragma once

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace kest {
namespace testing {

// Captures what is written to standard output itself (file descriptor 1) while it lives:
// the few plain outputs that are no log lines. Log lines are captured with LogCapture.
class StdoutCapture {
public:
    StdoutCapture()
    {
        flushAll();
        _file = std::tmpfile();
        _saved = dup(STDOUT_FILENO);
        if (_file != nullptr && _saved >= 0) _ok = dup2(fileno(_file), STDOUT_FILENO) >= 0;
    }
    ~StdoutCapture()
    {
        restore();
        if (_file != nullptr) std::fclose(_file);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    bool ok() const { return _ok; }
    // Everything written so far; ends the capture.
    std::string text()
    {
        restore();
        std::string out;
        if (_file == nullptr) return out;
        std::rewind(_file);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, _file)) > 0;) out.append(chunk, n);
        return out;
    }

private:
    static void flushAll()
    {
        std::cout.flush();
        std::fflush(stdout);
    }
    void restore()
    {
        if (_saved < 0) return;
        flushAll();
        dup2(_saved, STDOUT_FILENO);
        close(_saved);
        _saved = -1;
    }

    FILE* _file = nullptr;
    int _saved = -1;
    bool _ok = false;
};

} // namespace testing
} // namespace kest
