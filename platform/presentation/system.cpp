// Waiting on the UI thread.
#include "system.h"

#include "presentation_clock.h"

#include <algorithm>
#include <chrono>

void Sleep(int milliseconds)
{
    PresentationClock::Instance().Wait(std::chrono::milliseconds(std::max(milliseconds, 0)));
}
