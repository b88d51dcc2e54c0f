// Waiting on the UI thread.
#include "system.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Below this much time left the wait spins instead of sleeping, as a sleep may overshoot.
constexpr auto kSpinTime = std::chrono::microseconds(1500);
constexpr auto kSlice = std::chrono::milliseconds(1);

} // namespace

void Sleep(int milliseconds)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto left = deadline - Clock::now();
        if (left <= kSpinTime)
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(left - kSpinTime, kSlice));
    }
    while (Clock::now() < deadline) {
    }
}
