#pragma once

// The commissioning task's world: the virtual network on the manual clock with the
// driver's host network interface on LON1, a queue of its own as the task's result target,
// and the procedures run on a thread of their own while the stack's clock moves on.

#include "OXA_driver/DeviceCommissionTask.h"
#include "OXA_driver/LonBusTestSupport.h"
#include "kest/base/MessageQueue.h"

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

class CommissionTaskFixture : public LonSimFixture {
protected:
    void SetUp() override
    {
        LonSimFixture::SetUp();
        _savedTarget = lon_driver::DeviceCommissionTask::getResultTarget();
        lon_driver::DeviceCommissionTask::setResultTarget(results.get());
    }
    void TearDown() override
    {
        lon_driver::DeviceCommissionTask::clearResultTarget(results.get());
        if (_savedTarget) lon_driver::DeviceCommissionTask::setResultTarget(_savedTarget);
        while (results->getSize() > 0) delete results->pop();
        LonSimFixture::TearDown();
    }

    // The task handles the message as its loop would, while the clock moves on.
    void runTask(base::Message& message, uint64_t stepMs = 8)
    {
        lon_driver::DeviceCommissionTask task;
        whileAdvancing(
            [&] {
                task.process(message);
                return true;
            },
            stepMs);
    }
    // The next result of the type, taken out of the queue; null when there is none.
    template <class Result>
    std::unique_ptr<Result> takeResult()
    {
        while (results->getSize() > 0) {
            std::unique_ptr<base::Message> message(results->pop());
            if (auto* result = dynamic_cast<Result*>(message.get())) {
                message.release();
                return std::unique_ptr<Result>(result);
            }
        }
        return nullptr;
    }
    // What the node received since the mark, one "<code> <data>" each ("6C 0304").
    std::vector<std::string> requestsTo(const std::string& node, size_t from = 0)
    {
        std::vector<std::string> out;
        const auto records = net.calls([&](const lonstack::sim::CallRecord& r) {
            return r.node == node && r.direction == "rx" && r.event == lonstack::sim::CallRecord::MESSAGE &&
                   !r.duplicate;
        });
        for (size_t i = from; i < records.size(); ++i) {
            char code[8];
            std::snprintf(code, sizeof(code), "%02X", records[i].code & 0xFF);
            out.push_back(std::string(code) + " " + records[i].data);
        }
        return out;
    }

    std::unique_ptr<base::MessageQueue> results{base::MessageQueue::create()};

private:
    base::MessageQueue* _savedTarget = nullptr;
};

} // namespace testing
} // namespace kest
