#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

class ConnectionManager;
class DeviceEvent;
class FakeServerProcess;
class KVMIP;
class KVMViewer;
class LocalApplication;
class RecordingDeviceFactory;
struct StandInDevice;

// The program's own road to a KVM target, for the screenshot program: the
// application core on a configuration of its own, its client driver on the
// simulated USB host, connected to a stand-in server that plays a capture
// device and an emulator dongle, and the KVM controller on the core. The
// dongle is a double that answers as the dongle would, without a serial
// link whose timing the picture would depend on. Shut down as the product
// shuts down: the driver, the connection, the controller, then the core.
// Main thread.
class KvmRoad {
public:
    // Runs the event loop until the check holds or a limit passes; whether
    // it held.
    using PumpUntil = std::function<bool(const std::function<bool()>& done)>;

    explicit KvmRoad(PumpUntil pumpUntil);
    ~KvmRoad();

    KvmRoad(const KvmRoad&) = delete;
    KvmRoad& operator=(const KvmRoad&) = delete;
    KvmRoad(KvmRoad&&) = delete;
    KvmRoad& operator=(KvmRoad&&) = delete;

    // Until the client reads the server's events; false when the server
    // did not come up or the client never said it was ready.
    bool start();
    // The server's devices offered and the capture device used here, until
    // the controller has used the dongle by itself and opened the viewer;
    // null when it did not.
    KVMViewer* openViewer();
    // The viewer closed, until the server has both devices back.
    bool closeViewer(KVMViewer& viewer);
    // What the simulated host found wrong, printed; whether nothing.
    [[nodiscard]] static bool hostClean();

    // The dongle doubles the controller made.
    [[nodiscard]] RecordingDeviceFactory& dongles() const { return *dongles_; }

private:
    bool report(const StandInDevice& device);
    // Until the core and the controller both know the server's report.
    bool reported(std::uint32_t address, const std::vector<DeviceEvent>& seen);
    bool serverSays(const std::string& line);
    bool reportUsedHere(StandInDevice device);

    PumpUntil pumpUntil_;
    TempDir dir_;
    std::unique_ptr<LocalApplication> core_;
    std::unique_ptr<FakeServerProcess> server_;
    std::unique_ptr<ConnectionManager> manager_;
    std::unique_ptr<KVMIP> kvm_;
    RecordingDeviceFactory* dongles_ = nullptr; // owned by kvm_
    std::uint64_t formatsObserver_ = 0;
    bool watching_ = false;
};
