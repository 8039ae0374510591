// The plug-in as the runner sees it: the module loaded by its file name and its two C entry
// points looked up by name. Own process: the module brings its own copy of the driver's code.

#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "kest/database/Database.h"
#include "kest/driver/Driver.h"
#include "kest/driver/DriverPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <regex>
#include <string>

using namespace kest;
using namespace kest::testing;

namespace {

class Plugin {
public:
    Plugin() : _handle(::dlopen(KEST_OXA_DRIVER_MODULE, RTLD_NOW | RTLD_LOCAL))
    {
        if (!_handle) return;
        createTask = reinterpret_cast<CreateTaskFunction>(::dlsym(_handle, "createTask"));
        setDriverMode = reinterpret_cast<SetDriverModeFunction>(::dlsym(_handle, "setDriverMode"));
    }
    ~Plugin()
    {
        if (_handle) ::dlclose(_handle);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool loaded() const { return _handle != nullptr; }

    CreateTaskFunction createTask = nullptr;
    SetDriverModeFunction setDriverMode = nullptr;

private:
    void* _handle;
};

class OtherDriver : public driver::Driver {
public:
    ~OtherDriver() override { stop(); }
};

// Whether the driver keeps its persistence task to itself (mode "nss").
bool withoutDatabase(driver::Driver& driver)
{
    QuietLog quiet;
    std::unique_ptr<database::Database> database(driver.createDatabase());
    return database == nullptr;
}

TEST(Starter, EntryPointsOfTheModule)
{
    Plugin plugin;
    ASSERT_TRUE(plugin.loaded()) << ::dlerror();
    ASSERT_NE(nullptr, plugin.createTask);
    ASSERT_NE(nullptr, plugin.setDriverMode);

    std::unique_ptr<base::Task> task(plugin.createTask());
    auto* driver = dynamic_cast<driver::Driver*>(task.get());
    ASSERT_NE(nullptr, driver);
    EXPECT_FALSE(withoutDatabase(*driver));

    {
        LogCapture log(base::Logger::DEBUG);
        plugin.setDriverMode(task.get(), "nss");
        const std::string text = log.text();
        EXPECT_TRUE(std::regex_search(
            text, std::regex("<[0-9a-f]{8}>\\[src/OXA_driver/Starter:[0-9]+\\]\\[setDriverMode\\]Driver mode: nss\n")))
            << text;
    }
    EXPECT_TRUE(withoutDatabase(*driver));

    // What is ignored changes nothing and says nothing.
    {
        LogCapture log(base::Logger::DEBUG);
        plugin.setDriverMode(task.get(), nullptr);
        plugin.setDriverMode(nullptr, "NSS");
        OtherDriver other;
        plugin.setDriverMode(&other, "NSS");
        EXPECT_EQ(std::string::npos, log.text().find("Driver mode:")) << log.text();
    }
    EXPECT_TRUE(withoutDatabase(*driver));

    for (const char* normal : {"NSS", "nss ", ""}) {
        plugin.setDriverMode(task.get(), normal);
        EXPECT_FALSE(withoutDatabase(*driver)) << '"' << normal << '"';
    }
    task.reset();

    // A second driver of the same module, after the first went.
    std::unique_ptr<base::Task> again(plugin.createTask());
    EXPECT_NE(nullptr, dynamic_cast<driver::Driver*>(again.get()));
}

} // namespace
