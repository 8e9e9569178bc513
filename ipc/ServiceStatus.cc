/*
 * Hands the caller's service-mode switch back as the answer, keeping no state and querying
 * nothing.
 */
#include "ServiceStatus.h"

bool runsAsService(bool serviceModeSwitch)
{
    return serviceModeSwitch;
}
