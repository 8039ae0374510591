#pragma once

#include <cstdint>

namespace kest {
namespace runner {

// Whether the MQTT loop thread waits awake for the answer to a request it has just handed
// to the driver: a sleeping thread's wake costs tens of microseconds, an awake loop sends
// the answer at once. Only while answers do come that soon: after a wait that ran out, a
// driver that answers later or not at all is not waited for on every request, until an
// answer comes within the wait of a request not waited for. Times in nanoseconds of one
// steady clock.
class AnswerWait {
public:
    static constexpr int64_t waitNs = 200 * 1000;

    // A request was handed on at `handed`; the last answer went out at `lastPublished`.
    bool begin(int64_t handed, int64_t lastPublished)
    {
        if (_unwaitedSince == 0) return true;
        if (lastPublished >= _unwaitedSince && lastPublished - _unwaitedSince <= waitNs) {
            _unwaitedSince = 0;
            return true;
        }
        _unwaitedSince = handed;
        return false;
    }
    // The wait for the request handed on at `handed` ran out.
    void missed(int64_t handed) { _unwaitedSince = handed; }

private:
    // The last request not waited for since a wait ran out; 0 while answers come soon.
    int64_t _unwaitedSince = 0;
};

} // namespace runner
} // namespace kest
