/*
 * Ties a notification port to a system power registration, from construction until deregistration
 * or destruction.
 */
#include "PowerRegistration.h"

#include "NotificationPort.h"
#include "SystemPower.h"

PowerRegistration::PowerRegistration(void* reference, Callback callback)
    : port_(std::make_shared<NotificationPort>())
{
    rootConnection_ = SystemPower::instance().add(port_, reference, callback);
    if (rootConnection_ == 0)
        port_.reset();
}

PowerRegistration::~PowerRegistration()
{
    deregister();
}

void PowerRegistration::deregister()
{
    if (rootConnection_ != 0)
        SystemPower::instance().remove(rootConnection_);
    // Zero makes a second call, such as the destructor's, skip the removal.
    rootConnection_ = 0;
    port_.reset();
}
