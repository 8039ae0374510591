#pragma once

#include "nvdefs/TypeManager.h"

#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <system_error>

namespace kest {
namespace testing {

// The base directory of a resource-file scenario below tests/data/nvdefs. The data
// folder is found from this header's own path when the compiler gave it in full, else
// by walking up from the test program (build trees lie inside the source tree), else
// from the working directory; KEST_NVDEFS_TEST_DATA overrides all three.
inline std::string nvdefsFixture(const std::string& scenario)
{
    namespace fs = std::filesystem;
    static const std::string root = [] {
        if (const char* given = std::getenv("KEST_NVDEFS_TEST_DATA")) return std::string(given);
        const fs::path relative = fs::path("tests") / "data" / "nvdefs";
        std::error_code ec;
        const fs::path here(__FILE__);
        if (here.is_absolute()) {
            fs::path candidate = here.parent_path().parent_path() / "data" / "nvdefs";
            if (fs::is_directory(candidate, ec)) return candidate.string();
        }
        for (fs::path start : {fs::read_symlink("/proc/self/exe", ec).parent_path(), fs::current_path(ec)}) {
            for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
                if (fs::is_directory(dir / relative, ec)) return (dir / relative).string();
                if (dir == dir.root_path()) break;
            }
        }
        return relative.string();
    }();
    return root + "/" + scenario;
}

// A manager of the LON driver word over a scenario's base directory.
inline std::unique_ptr<nvdefs::TypeManager> managerFor(const std::string& scenario)
{
    std::unique_ptr<nvdefs::TypeManager> manager(new nvdefs::TypeManager("LON"));
    manager->setBaseDir(nvdefsFixture(scenario));
    return manager;
}

} // namespace testing
} // namespace kest
