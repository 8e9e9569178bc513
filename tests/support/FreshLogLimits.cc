#include "FreshLogLimits.h"

#include "LimitedLog.h"

void FreshLogLimits::OnTestStart(const ::testing::TestInfo&)
{
    LimitedLog::limiter().forget();
}
