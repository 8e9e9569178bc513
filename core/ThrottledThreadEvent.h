#pragma once

#include <memory>

#include <wx/event.h>

#include "BusEventId.h"

class BusThrottle;

// A bus event that holds a place of its poster's throttle and gives it back
// when the toolkit deletes it: after its dispatch, or unhandled when the
// application's queue is emptied. Handlers see an ordinary thread event.
//
// It may also keep a token of its poster alive until it is deleted; the
// poster, holding the token weakly, sees whether the event still waits.
//
// A copy (the toolkit clones events it re-queues) is a plain thread event
// and holds no place: the place belongs to the event that was posted.
class ThrottledThreadEvent : public wxThreadEvent {
public:
    ThrottledThreadEvent(BusEventId id, std::shared_ptr<BusThrottle> throttle, std::shared_ptr<const void> token = {});
    ~ThrottledThreadEvent() override;

    ThrottledThreadEvent(const ThrottledThreadEvent&) = delete;
    ThrottledThreadEvent& operator=(const ThrottledThreadEvent&) = delete;
    ThrottledThreadEvent(ThrottledThreadEvent&&) = delete;
    ThrottledThreadEvent& operator=(ThrottledThreadEvent&&) = delete;

    [[nodiscard]] wxEvent* Clone() const override { return new wxThreadEvent(*this); }

    // Whether its poster's news is dropped once the process is going down.
    [[nodiscard]] bool droppedAtExit() const;

private:
    const std::shared_ptr<BusThrottle> throttle_;
    std::shared_ptr<const void> token_; // dropped before the place is given back
};
