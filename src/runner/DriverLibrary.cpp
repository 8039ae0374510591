/*
 * Turns a library name into candidate files, opens the first one that loads and has its entry
 * point make the task. createTask is required; without setDriverMode the task is still made and
 * getSetDriverMode() stays null. Failures are reported and load() returns normally, so the caller
 * has to test getTask() for null.
 */
#include "runner/DriverLibrary.h"

#include "kest/base/Logger.h"

#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace kest {
namespace runner {

using base::Logger;

namespace {

const char* const sCreateTask = "createTask";
const char* const sSetDriverMode = "setDriverMode";

} // namespace

std::string DriverLibrary::programDir()
{
    std::vector<char> path(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (length <= 0) return std::string();
    // readlink writes no terminating zero, so the returned length ends the text.
    std::string text(path.data(), static_cast<size_t>(length));
    // "/opt/kest/run" gives "/opt/kest/". Without a '/', npos + 1 wraps to 0 and the result is
    // empty.
    return text.substr(0, text.rfind('/') + 1);
}

std::vector<std::string> DriverLibrary::fileNames(const std::string& name, const std::string& programDir)
{
    if (name.find('/') != std::string::npos) return {name + ".so"};
    std::vector<std::string> files;
    auto add = [&](const std::string& file) {
        // The loader's own search would not look beside the program.
        if (!programDir.empty() && ::access((programDir + file).c_str(), F_OK) == 0) files.push_back(programDir + file);
        files.push_back(file);
    };
    // "libfoo" gives "liblibfoo.so" first and then "libfoo.so", each preceded by its copy beside
    // the program if one exists.
    add("lib" + name + ".so");
    if (name.compare(0, 3, "lib") == 0) add(name + ".so");
    return files;
}

void DriverLibrary::load()
{
    const std::vector<std::string> files = fileNames(_name, programDir());
    std::printf("Load library: %s (File: %s)\n", _name.c_str(), files.front().c_str());
    void* handle = nullptr;
    std::string error;
    for (const std::string& file : files) {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_GLOBAL
        // offers the driver's symbols to libraries loaded after it.
        handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle) break;
        // The first reason is the one that matters for the name as given.
        const char* reason = ::dlerror();
        if (error.empty() && reason) error = reason;
    }
    if (!handle) {
        std::printf("Could not load the %s (Error: %s)\n", files.front().c_str(), error.c_str());
        std::fflush(stdout);
        return;
    }
    // dlsym hands out functions as object pointers; the cast back is what POSIX prescribes.
    auto create = reinterpret_cast<CreateTaskFunction>(::dlsym(handle, sCreateTask));
    if (!create) {
        std::printf("Could not locate the function '%s'\n", sCreateTask);
        std::fflush(stdout);
        return;
    }
    _setDriverMode = reinterpret_cast<SetDriverModeFunction>(::dlsym(handle, sSetDriverMode));
    if (!_setDriverMode) std::printf("Could not locate the function '%s'\n", sSetDriverMode);
    std::fflush(stdout);
    _task = create();
    if (!_task) Logger::error("Cannot create a task\n");
}

} // namespace runner
} // namespace kest
