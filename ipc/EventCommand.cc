/*
 * Turns the XML of a forwarded action into a typed event on the bus. The text is parsed twice:
 * cmdEvt reads just the root's event id, then the builder that the table holds for that id reads
 * the full record, checks it and wraps it. Nothing reaches the bus before both steps succeed, and
 * each failure comes back as the reply text. The table decides which ids are taken, so a new
 * forwarded action starts with a row there.
 */
#include "EventCommand.h"

#include <memory>

#include <tinyxml2.h>
#include <wx/event.h>

#include "ActionCommands.h"
#include "AddressConnIdStringPayload.h"
#include "Bus.h"
#include "HostPortPayload.h"
#include "IgnoreDevicePayload.h"
#include "QualifiedAddressPayload.h"
#include "RenameServerPayload.h"
#include "ReversePayload.h"
#include "SetDeviceNicknamePayload.h"
#include "StringPayload.h"
#include "ToggleAutoUsePayload.h"

namespace {

// The record read back, checked and put into its event; nullptr with the
// reply set when it may not be posted.
using Builder = std::unique_ptr<wxThreadEvent> (*)(int eventId, const wxString& xml, wxString& refusal);

// Records without a specialization below pass unchecked. A new record that carries a host and a
// port needs its own specialization, placed before the table, because the table's use of build
// instantiates this template.
template <class Record> bool acceptable(const Record&)
{
    return true;
}

// Host and port texts end up in the comma-separated server list and in
// connection attempts.
template <> bool acceptable(const HostPortPayload& record)
{
    return ActionCommands::isValidHost(record.host) && ActionCommands::isValidPort(record.port);
}

template <> bool acceptable(const ReversePayload& record)
{
    return ActionCommands::isValidHost(record.clientHost) && ActionCommands::isValidPort(record.clientPort);
}

// Each record class gets its own function of the same signature, which lets the table hold plain
// Builder pointers although the payload types differ.
template <class Record> std::unique_ptr<wxThreadEvent> build(int eventId, const wxString& xml, wxString& refusal)
{
    Record record;
    if (!record.fromXML(xml)) {
        // The class name cannot be null here: builders are reached through the table, with the
        // very id that found their row.
        refusal = wxString::Format("ERROR: Event %d takes one %s element", eventId,
            EventCommand::recordClassOf(eventId));
        return nullptr;
    }
    if (!acceptable(record)) {
        refusal = ActionCommands::kInvalidHostPort;
        return nullptr;
    }
    auto event = std::make_unique<wxThreadEvent>(wxEVT_THREAD, eventId);
    // The event keeps its own copy of the record, so the local one may end with this function.
    event->SetPayload(record);
    return event;
}

struct Forwarded {
    BusEventId id;
    const char* recordClass;
    Builder builder;
};

// The name in a row must match the template argument beside it; the compiler does not compare
// them, and a wrong name would mislead whoever reads the error reply. Several ids may share one
// record class, as the four auto-use rows do.
constexpr Forwarded kForwarded[] = {
    { BUS_PERFORM_STOP_USING_DEVICE, "QualifiedAddressPayload", build<QualifiedAddressPayload> },
    { BUS_RENAME_SERVER, "RenameServerPayload", build<RenameServerPayload> },
    { BUS_ADD_MANUAL_HUB, "HostPortPayload", build<HostPortPayload> },
    { BUS_REMOVE_MANUAL_HUB, "HostPortPayload", build<HostPortPayload> },
    { BUS_ADD_SKYLANE_HUB, "StringPayload", build<StringPayload> },
    { BUS_REMOVE_SKYLANE_HUB, "StringPayload", build<StringPayload> },
    { BUS_SET_DEVICE_NICKNAME, "SetDeviceNicknamePayload", build<SetDeviceNicknamePayload> },
    { BUS_TOGGLE_AUTO_USE_HUB, "ToggleAutoUsePayload", build<ToggleAutoUsePayload> },
    { BUS_TOGGLE_AUTO_USE_DEVICE_PORT, "ToggleAutoUsePayload", build<ToggleAutoUsePayload> },
    { BUS_TOGGLE_AUTO_USE_DEVICE, "ToggleAutoUsePayload", build<ToggleAutoUsePayload> },
    { BUS_TOGGLE_AUTO_USE_PORT, "ToggleAutoUsePayload", build<ToggleAutoUsePayload> },
    { BUS_USE_DEVICE, "QualifiedAddressPayload", build<QualifiedAddressPayload> },
    { BUS_STOP_USING_DEVICE, "QualifiedAddressPayload", build<QualifiedAddressPayload> },
    { BUS_CUSTOM_COMMAND, "StringPayload", build<StringPayload> },
    { BUS_IGNORE_DEVICE, "IgnoreDevicePayload", build<IgnoreDevicePayload> },
    { BUS_ADD_REVERSE_CLIENT, "ReversePayload", build<ReversePayload> },
    { BUS_REMOVE_REVERSE_CLIENT, "ReversePayload", build<ReversePayload> },
    { BUS_USE_DEVICE_WITH_PASSWORD, "AddressConnIdStringPayload", build<AddressConnIdStringPayload> },
    { BUS_UPDATE_PRESAVED_PASSWORD, "AddressConnIdStringPayload", build<AddressConnIdStringPayload> },
    { BUS_CUSTOM_EVENT, "AddressConnIdStringPayload", build<AddressConnIdStringPayload> },
};

// A plain search from the top; nullptr means that the id is not forwarded.
const Forwarded* forwarded(int eventId)
{
    for (const Forwarded& entry : kForwarded) {
        if (entry.id == eventId)
            return &entry;
    }
    return nullptr;
}

} // namespace

const char* EventCommand::recordClassOf(int eventId)
{
    const Forwarded* entry = forwarded(eventId);
    return entry ? entry->recordClass : nullptr;
}

wxString EventCommand::cmdEvt(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    tinyxml2::XMLDocument document;
    if (utf8.length() == 0 || document.Parse(utf8.data(), utf8.length()) != tinyxml2::XML_SUCCESS)
        return kXmlLoadFailed;
    // A declaration or comments may come first; a document with no element
    // at all has nothing to post.
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (!root)
        return kXmlLoadFailed;
    // A missing or non-numeric attribute gives 0, which goes through the same table lookup as an
    // id that was sent.
    const int eventId = root->IntAttribute("eventId", 0);
    const Forwarded* entry = forwarded(eventId);
    if (!entry)
        return wxString::Format("ERROR: Event %d cannot be sent over IPC", eventId);
    wxString refusal;
    // The builder gets the original text rather than the parsed document, since a record reads
    // itself from XML text.
    std::unique_ptr<wxThreadEvent> event = entry->builder(eventId, text, refusal);
    if (!event)
        return refusal;
    // Ownership leaves this function here. "OK" therefore means that the event was handed to the
    // bus, not that its handler has run or succeeded.
    Bus::queue(event.release());
    return "OK";
}
