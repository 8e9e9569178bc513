#include "ThrottledThreadEvent.h"

#include <utility>

#include "BusThrottle.h"

ThrottledThreadEvent::ThrottledThreadEvent(BusEventId id, std::shared_ptr<BusThrottle> throttle)
    : wxThreadEvent(wxEVT_THREAD, id)
    , throttle_(std::move(throttle))
{
}

ThrottledThreadEvent::~ThrottledThreadEvent()
{
    throttle_->release();
}
