/*
 * Stands in for an audio context on a system without a back-end: initialise() reports kNoBackend
 * and initialised() stays false.
 */
#include "SoundContext.h"

#include <new>

std::unique_ptr<SoundContext> SoundContext::allocate()
{
    // The nothrow form returns null when memory runs out, instead of throwing.
    return std::unique_ptr<SoundContext>(new (std::nothrow) SoundContext);
}

SoundContext::~SoundContext()
{
    uninitialise();
}

int SoundContext::initialise()
{
    // No audio back-end is available on this system.
    return kNoBackend;
}

void SoundContext::uninitialise()
{
    // Can be repeated, as the destructor calls it again.
    initialised_ = false;
}

const char* SoundContext::describe(int result)
{
    switch (result) {
    case kSuccess:
        return "No error";
    case kInvalidArgs:
        return "Invalid argument";
    case kNoBackend:
        return "No backend";
    default:
        return "Unknown error";
    }
}
