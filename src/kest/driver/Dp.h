#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Unique.h"
#include "kest/driver/Lifecycle.h"

namespace kest {
namespace json {
class Value;
}
namespace schema {
namespace fragment {
class DeviceDp;
}
}
namespace driver {

class Device;
class Fb;

// The driver's live object for one data point of a function block.
class KEST_API Dp : public base::Unique, public Lifecycle {
public:
    Dp();
    ~Dp() override;
    Dp(const Dp&) = delete;
    Dp& operator=(const Dp&) = delete;

    Fb* getFb() const { return _fb; }
    void setFb(Fb* fb) { _fb = fb; }
    // Null without function block.
    Device* getDevice() const;
    schema::fragment::DeviceDp* getCfg() const { return _cfg; }
    void setCfg(schema::fragment::DeviceDp* cfg) { _cfg = cfg; }

    // The result of a bus read; takes ownership of the value (may be null).
    void busValueReceived(bool success, json::Value* value, bool invalid);
    // The result of a bus write.
    void busWriteAcknowledge(bool success);

    void keysUpdated() override;
    void commit() override;

private:
    Fb* _fb = nullptr;
    schema::fragment::DeviceDp* _cfg = nullptr;
};

} // namespace driver
} // namespace kest
