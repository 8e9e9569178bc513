// The dongle's bus handlers: restart, firmware, state, raw frames, baud rate and strings.

#include "Dongle.h"

#include <fcntl.h> // for open
#include <sys/stat.h> // for fstat
#include <unistd.h> // for read, close

#include <cerrno>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/thread.h> // for wxIsMainThread

#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "KVMIPDongleRequestPayload.h"
#include "KVMIPDongleStatePayload.h"
#include "MinFrameId.h"
#include "ProductInfo.h"

namespace {

// The firmware file is read into a buffer of this size, grown to the
// file's length and as much again when it is larger.
constexpr std::size_t kFirmwareReadChunk = 1024;

// What the firmware dialog tells about the chosen file. No firmware is ever
// sent: a file is either not an update, unreadable, or not signed.
wxString firmwareVerdict(const wxString& path)
{
    if (path.EndsWith("_initial.cab"))
        return wxString::Format("%s is not a firmware update file.", path);

    const int fd = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return wxString::Format("Error %d opening %s", errno, path);

    struct stat info { };
    std::size_t length = 0;
    int readError = 0;
    if (::fstat(fd, &info) == 0)
        length = static_cast<std::size_t>(info.st_size);
    else
        readError = errno;

    std::vector<char> buffer(kFirmwareReadChunk);
    if (length > buffer.size())
        buffer.resize(length + kFirmwareReadChunk);
    std::size_t got = 0;
    while (readError == 0 && got < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            readError = errno;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);

    if (readError != 0 || got < length)
        return wxString::Format("Error %d reading firmware file %s.", readError, path);
    return wxString::Format("%s is an invalid firmware file (not signed by Quorvane).", path);
}

} // namespace

void Dongle::handleRestartRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    if (!Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address))
        return;
    ++restartsUnderWay_;
    startBackgroundThread([this] {
        restartDongleIOThreadRoutine();
        --restartsUnderWay_;
    });
}

void Dongle::handleFirmwareUpdateRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    const auto request
        = Bus::payloadForDevice<AddressConnIdStringPayload>(event, device_.connectionId, device_.address);
    if (!request)
        return;
    // Asked once this event has been dispatched. A modal loop inside a bus
    // handler lets the toolkit tidy the application's handler table (the
    // entries of handlers unbound earlier) while that table is being
    // walked for this event; the walk then calls handlers a second time,
    // and the user would be asked twice.
    CallAfter([this, suggestedName = request->string] { askForFirmware(suggestedName); });
}

void Dongle::askForFirmware(const wxString& suggestedName)
{
    wxASSERT(wxIsMainThread());
    wxFileDialog picker(nullptr, "Choose Firmware file", wxEmptyString, suggestedName,
        "Firmware files (*.cab)|*.cab", wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize,
        "filedlg");
    // Some toolkits name their file dialog themselves whatever it is given.
    picker.SetName("filedlg");
    if (picker.ShowModal() != wxID_OK)
        return;
    wxMessageDialog box(nullptr, firmwareVerdict(picker.GetPath()), productName(), wxOK | wxICON_ERROR);
    box.ShowModal();
}

void Dongle::handleStateRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    if (!Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address))
        return;
    KVMIPDongleStatePayload reply;
    reply.connectionId = device_.connectionId;
    reply.address = device_.address;
    reply.state = state_;
    Bus::post(BUS_DONGLE_STATE_REPLY, reply);
}

void Dongle::handleDongleRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    if (!Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address))
        return;
    // The dongle expects nothing in it and answers nothing.
    queueFrame(MIN_ID_DONGLE_REQUEST, nullptr, 0);
}

void Dongle::handleSetBaudRequest(wxThreadEvent& event)
{
    wxASSERT(wxIsMainThread());
    event.Skip();
    const auto request
        = Bus::payloadForDevice<KVMIPDongleRequestPayload>(event, device_.connectionId, device_.address);
    if (!request)
        return;
    const std::int32_t baudRate = request->value;
    startBackgroundThread([this, baudRate] { dongleSetBaudThreadRoutine(baudRate); });
}

void Dongle::handleStringRequest(wxThreadEvent& event)
{
    // Platform requests mean nothing to the dongles of this platform; taken
    // and passed on.
    wxASSERT(wxIsMainThread());
    event.Skip();
}
