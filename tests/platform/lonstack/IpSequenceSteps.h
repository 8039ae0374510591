#pragma once

// The data packets of one sender the duplicate window must sort out, in
// order: whether each is taken. Shared by the test of admission and the one
// of the channel that applies it.
#include <cstdint>

namespace lonstack_test {

struct IpSequenceStep {
    uint32_t session;
    uint32_t sequence;
    bool taken;
    const char* name;
};

inline const IpSequenceStep (&ipSequenceSteps())[14]
{
    static const IpSequenceStep steps[14] = {
        {7, 100, true, "the first"},
        {7, 100, false, "the same again"},
        {7, 99, true, "one behind, not seen"},
        {7, 99, false, "one behind, again"},
        {7, 37, true, "63 behind, the last the window holds"},
        {7, 36, false, "64 behind: too old to tell"},
        {7, 0, false, "100 behind"},
        {7, 164, true, "64 ahead: the window starts afresh"},
        {7, 100, false, "the window moved past it"},
        {7, 163, true, "one behind the new highest"},
        {7, 0xFFFFFFF0u, false, "far behind through the wrap"},
        {8, 3, true, "a new session starts afresh"},
        {8, 3, false, "and has its own window"},
        {7, 165, true, "the old session again is new to the window"},
    };
    return steps;
}

} // namespace lonstack_test
