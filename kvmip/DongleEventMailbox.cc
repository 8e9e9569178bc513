#include "DongleEventMailbox.h"

#include <algorithm>
#include <limits>
#include <utility> // for std::move, std::exchange

#include <wx/thread.h> // for wxIsMainThread

#include "MutexLock.h"

DongleEventMailbox::DongleEventMailbox(
    std::function<void(BusEventId id, std::int32_t value)> deliver, std::chrono::milliseconds spacing)
    : deliver_(std::move(deliver))
    , spacing_(spacing)
    // Only counts: a delivery posts a handful of events, never enough to
    // wait for a place, which the main thread must never do.
    , counted_(std::make_shared<BusThrottle>(std::numeric_limits<std::size_t>::max()))
    , spacingTimer_(this)
{
    wxASSERT(wxIsMainThread());
    Bind(wxEVT_TIMER, &DongleEventMailbox::onSpacingEnd, this, spacingTimer_.GetId());
}

DongleEventMailbox::~DongleEventMailbox()
{
    wxASSERT(wxIsMainThread());
    // A wake-up still queued goes with this handler's pending events.
    spacingTimer_.Stop();
    Unbind(wxEVT_TIMER, &DongleEventMailbox::onSpacingEnd, this, spacingTimer_.GetId());
}

void DongleEventMailbox::post(BusEventId id, std::int32_t value, Merge merge, int tag)
{
    {
        MutexLock lock(mutex_);
        const auto found = std::find_if(waiting_.begin(), waiting_.end(),
            [&](const News& news) { return news.id == id && news.tag == tag; });
        News news { id, tag, value };
        if (found != waiting_.end()) {
            if (merge == Merge::sum) {
                const std::int64_t sum = std::int64_t { found->value } + value;
                news.value = static_cast<std::int32_t>(
                    std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
            }
            // Last in the order: a state given under a tag before it stays
            // ahead of it.
            waiting_.erase(found);
        }
        waiting_.push_back(news);
        if (awake_)
            return;
        awake_ = true;
        wakeUpQueued_ = true;
    }
    // Outside the lock: queueing takes the toolkit's own.
    CallAfter(&DongleEventMailbox::deliverWaiting);
}

std::size_t DongleEventMailbox::pendingEvents() const
{
    MutexLock lock(mutex_);
    return (wakeUpQueued_ ? 1 : 0) + counted_->waiting();
}

void DongleEventMailbox::deliverWaiting()
{
    wxASSERT(wxIsMainThread());
    std::vector<News> news;
    {
        MutexLock lock(mutex_);
        wakeUpQueued_ = false;
        news = std::exchange(waiting_, {});
        if (news.empty()) {
            awake_ = false;
            return;
        }
    }
    for (const News& one : news)
        deliver_(one.id, one.value);
    // News that comes meanwhile waits for the spacing's end.
    spacingTimer_.StartOnce(static_cast<int>(spacing_.count()));
}

void DongleEventMailbox::onSpacingEnd(wxTimerEvent&)
{
    deliverWaiting();
}
