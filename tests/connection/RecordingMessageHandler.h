#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/event.h>

#include "BusBindings.h"
#include "Message.h"
#include "ServerMessageHandler.h"
#include "WorkQueue.h"

class Connection;
class DriverSinkSlot;

// A handler of server messages for the connection tests: its worker keeps
// every message it is given, and it serves one bus id (BUS_PERFORM_USE_DEVICE)
// so that a test can see when it is bound and unbound. It stands where the
// protocol handler will stand, through the same seam.
class RecordingMessageHandler : public wxEvtHandler, public ServerMessageHandler {
public:
    RecordingMessageHandler(Connection& connection, DriverSinkSlot* driverSinkSlot);
    ~RecordingMessageHandler() override;

    RecordingMessageHandler(const RecordingMessageHandler&) = delete;
    RecordingMessageHandler& operator=(const RecordingMessageHandler&) = delete;
    RecordingMessageHandler(RecordingMessageHandler&&) = delete;
    RecordingMessageHandler& operator=(RecordingMessageHandler&&) = delete;

    void bindHandlers() override;
    void unbindHandlers() override;
    void startWorker() override;
    void queueMessage(std::unique_ptr<Message> message) override;
    void stopWorker() override;

    // The messages the worker has taken, in order: type and device address.
    struct Taken {
        int type;
        std::uint32_t deviceAddress;
    };
    [[nodiscard]] std::vector<Taken> taken() const;

    Connection& connection;
    DriverSinkSlot* const driverSinkSlot;
    std::atomic<int> bound { 0 }; // bindHandlers calls minus unbindHandlers calls that unbound
    std::atomic<bool> workerStarted { false };
    std::atomic<bool> workerJoined { false };
    std::atomic<int> useDeviceRequests { 0 }; // BUS_PERFORM_USE_DEVICE seen while bound

private:
    void handlePerformUseDevice(wxThreadEvent& event);
    void workerThreadRoutine();

    BusBindings bindings_;
    WorkQueue<std::unique_ptr<Message>> queue_;
    mutable std::mutex takenMutex_; // leaf
    std::vector<Taken> taken_; // guarded by takenMutex_
    std::thread worker_;
};
