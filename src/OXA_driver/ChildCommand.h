#pragma once

#include <string>
#include <vector>

namespace kest {
namespace lon_driver {

// Runs an outside program without a shell and waits for it a bounded time: standard input
// is /dev/null, standard output is piped (or /dev/null), standard error is the driver's,
// every other descriptor is closed in the child. A program still running at the deadline
// is killed by its pid and reaped.
class ChildCommand {
public:
    struct Result {
        bool started = false;
        bool timedOut = false;
        // The exit status when the program ended by itself; -1 otherwise.
        int exitStatus = -1;
        // The first line of its output without the line end, at most maxLine characters.
        std::string firstLine;
        // The line was longer and is cut.
        bool lineCut = false;
    };

    ChildCommand() = delete;

    static constexpr size_t maxLine = 1023;

    // A name with '/' as it is; any other the first executable file of that name in an
    // absolute folder of PATH. Empty when none.
    static std::string findProgram(const std::string& name);
    // argv[0] is the program's path.
    static Result run(const std::vector<std::string>& argv, bool readOutput, int timeoutMs);
};

} // namespace lon_driver
} // namespace kest
