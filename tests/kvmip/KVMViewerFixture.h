#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BusEventId.h"
#include "CapFormatInfo.h"
#include "FakeApplication.h"
#include "GuiLoopTest.h"
#include "OsDeviceBoundEventPayload.h"

class KVMIP;
class KVMViewer;
class wxMemoryFSHandler;

// KVM viewers on a virtual display, each panel streaming a synthetic
// capture device of the formats the test gives, under a real KVM
// controller with its resources in memory as the main window has them.
// Viewers the test leaves open are destroyed at its end.
class KVMViewerFixture : public GuiLoopTest {
public:
    static constexpr std::uint16_t kConnection = 4;
    static constexpr std::uint32_t kAddress = 51;
    // Long enough for a request posted now to have been handled.
    static constexpr auto kQuietSpell = std::chrono::milliseconds { 300 };

    // A format the panel takes, delivered as 24-bit RGB.
    static CapFormatInfo rgb(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

protected:
    void SetUp() override;
    void TearDown() override;

    // A capture device of the target at that address, connected to the
    // system's capture centre with the formats given.
    OsDeviceBoundEventPayload captureDevice(std::uint32_t address, const std::vector<CapFormatInfo>& formats,
        const wxString& deviceSerial = "CAP0001");
    KVMViewer* openViewer(const OsDeviceBoundEventPayload& capture);

    static void postFor(BusEventId id, const OsDeviceBoundEventPayload& device);

    wxMemoryFSHandler* memoryFiles = nullptr;
    FakeApplication application;
    std::unique_ptr<KVMIP> kvm;
    std::vector<KVMViewer*> viewers;
    std::vector<std::string> connected;
};
