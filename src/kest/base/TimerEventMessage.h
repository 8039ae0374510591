#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>

#include "kest/base/Message.h"

namespace kest {
namespace base {

// Posted by the timer thread; carries the id of the timer that expired.
class KEST_API TimerEventMessage : public Message {
public:
    static constexpr uint32_t NoId = 0xFFFFFFFF;

    explicit TimerEventMessage(uint32_t id = NoId) : _id(id) {}

    uint32_t getId() const { return _id; }
    void setId(uint32_t id) { _id = id; }

private:
    uint32_t _id;
};

} // namespace base
} // namespace kest
