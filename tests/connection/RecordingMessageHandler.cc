/*
 * Passes messages from queueMessage through a queue to a worker thread, which notes the type and
 * address of each under takenMutex_. A stop marker in the same queue ends the worker, and both
 * stopWorker and the destructor push it before they join. Binding and unbinding keep a count that
 * tests can read.
 */
#include "RecordingMessageHandler.h"

#include <chrono>

#include <wx/thread.h> // for wxIsMainThread

namespace {

constexpr auto kIdleWait = std::chrono::seconds { 1 };

} // namespace

RecordingMessageHandler::RecordingMessageHandler(Connection& connection, DriverSinkSlot* driverSinkSlot)
    : connection(connection)
    , driverSinkSlot(driverSinkSlot)
{
}

RecordingMessageHandler::~RecordingMessageHandler()
{
    // The connection destroys its handler on the main thread, where its
    // bindings live; BusBindings checks that.
    wxASSERT(wxIsMainThread());
    // Destroying a thread that is still joinable would terminate the program, so a worker nobody
    // stopped is ended here.
    if (worker_.joinable()) {
        queue_.pushStopMarker();
        worker_.join();
    }
}

void RecordingMessageHandler::bindHandlers()
{
    bindings_.bind(BUS_PERFORM_USE_DEVICE, &RecordingMessageHandler::handlePerformUseDevice, this);
    ++bound;
}

void RecordingMessageHandler::unbindHandlers()
{
    // A repeated unbind finds no bindings and leaves the count alone.
    if (!bindings_.empty()) {
        bindings_.unbindAll();
        --bound;
    }
}

void RecordingMessageHandler::startWorker()
{
    worker_ = std::thread(&RecordingMessageHandler::workerThreadRoutine, this);
    workerStarted = true;
}

void RecordingMessageHandler::queueMessage(std::unique_ptr<Message> message)
{
    queue_.push(std::move(message));
}

void RecordingMessageHandler::stopWorker()
{
    if (!worker_.joinable())
        return;
    queue_.pushStopMarker();
    worker_.join();
    workerJoined = true;
}

std::vector<RecordingMessageHandler::Taken> RecordingMessageHandler::taken() const
{
    std::lock_guard lock(takenMutex_);
    return taken_;
}

void RecordingMessageHandler::handlePerformUseDevice(wxThreadEvent& event)
{
    ++useDeviceRequests;
    event.Skip();
}

void RecordingMessageHandler::workerThreadRoutine()
{
    for (;;) {
        auto entry = queue_.popFor(kIdleWait);
        // An idle wait that ran out brings no entry; the worker just waits again.
        if (!entry)
            continue;
        // An entry with a null item is the stop marker.
        if (!entry->item)
            return;
        std::lock_guard lock(takenMutex_);
        taken_.push_back({ entry->item->type(), entry->item->deviceAddress() });
    }
}
