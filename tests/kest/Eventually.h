#pragma once

#include <chrono>
#include <thread>

namespace kest {
namespace testing {

// Waits until the condition holds, at most `ms` milliseconds; the condition's last answer.
template <typename Condition>
bool eventually(Condition condition, int ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testing
} // namespace kest
