#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"

#include <cstdint>
#include <string>

namespace kest {
namespace driver {

class DriverImpl;

// A message for application function blocks, run by the driver on its own thread.
class KEST_API AppMessage : public base::Message {
public:
    virtual void execute(DriverImpl& impl) = 0;
};

// A data point of a function block has a new value; the block hears of it one driver
// step later.
class KEST_API AppMessage_onDpDatUpdate : public AppMessage {
public:
    AppMessage_onDpDatUpdate(int64_t fbRid, const std::string& dpId) : _fbRid(fbRid), _dpId(dpId) {}

    void execute(DriverImpl& impl) override;

    int64_t getFbRid() const { return _fbRid; }
    const std::string& getDpId() const { return _dpId; }

private:
    int64_t _fbRid;
    std::string _dpId;
};

} // namespace driver
} // namespace kest
