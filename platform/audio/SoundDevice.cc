/*
 * Clears the started flag on stop, on uninitialise and on destruction.
 */
#include "SoundDevice.h"

SoundDevice::~SoundDevice()
{
    uninitialise();
}

void SoundDevice::stop()
{
    started_ = false;
}

void SoundDevice::uninitialise()
{
    stop();
}
