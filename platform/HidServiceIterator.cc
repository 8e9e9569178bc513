#include "HidServiceIterator.h"

HidService HidServiceIterator::next()
{
    if (!queue_)
        return {};
    std::lock_guard lock(queue_->mutex);
    if (queue_->services.empty()) {
        queue_->armed = true;
        return {};
    }
    HidService service = std::move(queue_->services.front());
    queue_->services.pop_front();
    return service;
}
