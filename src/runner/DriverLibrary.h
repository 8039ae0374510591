#pragma once

#include "kest/driver/DriverPlugin.h"

#include <string>
#include <vector>

namespace kest {
namespace runner {

// A driver plug-in loaded by name, and the task its createTask made. The library is never
// unloaded: the driver's code runs until the process ends.
class DriverLibrary {
public:
    explicit DriverLibrary(const std::string& name) : _name(name) {}

    // The files tried for a library name, in order: a name with a '/' is a path, which
    // gets ".so"; a plain name is "lib" + name + ".so", beside the program when it is there,
    // then on the library path; a name that already begins with "lib" also name + ".so".
    static std::vector<std::string> fileNames(const std::string& name, const std::string& programDir);
    // The folder of the running program, ending in '/'; empty when unknown.
    static std::string programDir();

    // Loads the library and calls its createTask; the lines printed say what is missing.
    // The task (null when none was made) is the caller's.
    void load();

    base::Task* getTask() const { return _task; }
    SetDriverModeFunction getSetDriverMode() const { return _setDriverMode; }

private:
    std::string _name;
    base::Task* _task = nullptr;
    SetDriverModeFunction _setDriverMode = nullptr;
};

} // namespace runner
} // namespace kest
