// A plug-in whose task is not a driver.
#include "kest/base/Task.h"
#include "kest/driver/DriverPlugin.h"

namespace {

class PlainTask : public kest::base::Task {
public:
    ~PlainTask() override { stop(); }
    void process(kest::base::Message&) override {}
};

} // namespace

kest::base::Task* createTask() { return new PlainTask(); }

void setDriverMode(kest::base::Task*, const char*) {}
