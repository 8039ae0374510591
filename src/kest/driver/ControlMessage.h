#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Message.h"

namespace kest {
namespace driver {

class Driver;

// A message that runs itself on the driver's thread.
class KEST_API ControlMessage : public base::Message {
public:
    virtual void execute(Driver& driver) = 0;
};

// Asks the driver to end; the driver answers with ControlResponse_terminate.
class KEST_API ControlMessage_terminate : public ControlMessage {
public:
    void execute(Driver& driver) override;
};

// The driver's answer to a terminate request, sent through its router.
class KEST_API ControlResponse_terminate : public base::Message {
};

} // namespace driver
} // namespace kest
