// Fuzz target: every serializable record reads the same untrusted text, as
// the service does with "EVT," commands from the local interface. A read
// must either refuse or give a record that writes and reads back to itself
// (one with a real number: whose written text reads back to itself).

#include <cstdint>
#include <cstdlib>

#include <wx/log.h>
#include <wx/string.h>

#include "AddressConnIdStringPayload.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "HostPortPayload.h"
#include "IgnoreDevicePayload.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerPayload.h"
#include "ReversePayload.h"
#include "SendToGadgetPayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "ToggleAutoUsePayload.h"
#include "ToggleSkylanePayload.h"

namespace {

template <class Record>
void readAndCheck(const wxString& text)
{
    Record record;
    if (!record.fromXML(text))
        return;
    Record again;
    if (!again.fromXML(record.toXML(57)) || !(again == record))
        std::abort();
}

// A record with a real number writes it with six decimals, as the format
// has it: a read value with more comes back rounded, never equal. What it
// writes must read back to itself.
template <class Record>
void readAndCheckWritten(const wxString& text)
{
    Record record;
    if (!record.fromXML(text))
        return;
    const wxString written = record.toXML(57);
    Record again;
    if (!again.fromXML(written) || again.toXML(57) != written)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        wxLog::EnableLogging(false);
        return true;
    }();
    (void)quiet;

    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    readAndCheck<QualifiedAddressPayload>(text);
    readAndCheck<AddressConnIdStringPayload>(text);
    readAndCheck<SetDeviceNicknamePayload>(text);
    readAndCheck<SendToGadgetPayload>(text);
    readAndCheck<ToggleAutoUsePayload>(text);
    readAndCheck<IgnoreDevicePayload>(text);
    readAndCheck<StringPayload>(text);
    readAndCheck<HostPortPayload>(text);
    readAndCheck<ToggleSkylanePayload>(text);
    readAndCheck<RenameServerPayload>(text);
    readAndCheck<ReversePayload>(text);
    readAndCheckWritten<ConnectionLatencyStatisticPayload>(text);
    return 0;
}
