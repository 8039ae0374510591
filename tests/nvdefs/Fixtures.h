#pragma once

#include "TestData.h"
#include "nvdefs/TypeManager.h"

#include <memory>
#include <string>

namespace kest {
namespace testing {

// The base directory of a resource-file scenario below tests/data/nvdefs.
inline std::string nvdefsFixture(const std::string& scenario)
{
    return testData("nvdefs/" + scenario);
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
