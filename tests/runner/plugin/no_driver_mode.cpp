// A driver plug-in without setDriverMode.
#include "kest/driver/Driver.h"
#include "kest/driver/DriverPlugin.h"

namespace {

class PlainDriver : public kest::driver::Driver {
public:
    ~PlainDriver() override { stop(); }
};

} // namespace

kest::base::Task* createTask() { return new PlainDriver(); }
