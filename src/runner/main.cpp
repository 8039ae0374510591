/*
 * Runs the runner only when parsing gives -1; other codes become the exit code directly.
 */
#include "runner/Runner.h"

int main(int argc, char** argv)
{
    kest::runner::Runner::blockConsoleSignals();
    int code;
    {
        kest::runner::Runner runner;
        code = kest::runner::Runner::parseArgs(argc, argv, runner);
        if (code == -1) code = runner.run();
    }
    return code;
}
