#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "GuiLoopTest.h"
#include "KVMIP.h"
#include "KvmDoubles.h"
#include "KvmFakeDriver.h"
#include "LocalApplication.h"
#include "TempDir.h"

class wxMemoryFSHandler;

// The KVM controller of a windowed client on a virtual display, with the
// application core as its application (its device list answers the
// nickname lookups, its configuration lives in a temporary file), the
// recording dongle doubles, the fake client driver's port map, and
// capture devices that stream the synthetic picture.
class KvmCoreFixture : public GuiLoopTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Connects a capture device to the system's capture centre and gives
    // the record its announced name.
    [[nodiscard]] OsDeviceBoundEventPayload withCapture(OsDeviceBoundEventPayload device);

    // The core's device list of one connection: each address with its
    // nickname.
    void listNicknames(
        std::uint16_t connectionId, const std::vector<std::pair<std::uint32_t, wxString>>& names);

    TempDir folder;
    LocalApplication core { wxTheApp };
    wxMemoryFSHandler* memoryFiles = nullptr;
    KvmFakeDriver driver;
    std::unique_ptr<KVMIP> kvm;
    std::shared_ptr<std::vector<RecordingDeviceFactory::Made>> calls;
    std::shared_ptr<KvmDoubleLife> life;

private:
    std::vector<std::string> captures_;
};
