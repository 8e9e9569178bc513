/*
 * Ties a throttle place to an event's lifetime; the constructor takes none itself, the destructor
 * gives one back.
 */
#include "ThrottledThreadEvent.h"

#include <utility>

#include "BusThrottle.h"

ThrottledThreadEvent::ThrottledThreadEvent(
    BusEventId id, std::shared_ptr<BusThrottle> throttle, std::shared_ptr<const void> token)
    : wxThreadEvent(wxEVT_THREAD, id)
    , throttle_(std::move(throttle))
    , token_(std::move(token))
{
}

bool ThrottledThreadEvent::droppedAtExit() const
{
    return throttle_->atExit() == BusThrottle::AtExit::Dropped;
}

ThrottledThreadEvent::~ThrottledThreadEvent()
{
    // Members die only after this body, so without the reset the token would outlive the release.
    token_.reset();
    throttle_->release();
}
