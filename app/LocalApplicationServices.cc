/*
 * Builds the default services: the system clock, one blocking sleep shared by the three waits, and
 * a delay passed on unchanged, so 2 seconds become 2000 milliseconds.
 */
#include "LocalApplicationServices.h"

#include <thread>


namespace {

void sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

} // namespace

LocalApplicationServices::LocalApplicationServices()
    : utcMillisecondsNow([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    })
    , debugFinishWait(&sleepFor)
    , powerCycleWait(&sleepFor)
    , sleepFunction(&sleepFor)
    , autoUseDelayTime([](std::chrono::seconds delay) { return std::chrono::milliseconds { delay }; })
{
}
