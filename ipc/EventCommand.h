#pragma once

#include <wx/string.h>

// "EVT": the windowed front end of a service forwards each user action
// that it would post on its own bus as "EVT," and the payload's XML; the
// service posts it again on its bus under the same id.
//
// Only the ids the front end forwards are taken, each with the one record
// class it carries. Any other id could reach handlers that were never meant
// to be driven from outside (driver shut-down, the password prompt, records
// that carry pointers), so it is refused.
class EventCommand {
public:
    EventCommand() = delete;

    static constexpr const char* kXmlLoadFailed = "ERROR:XML load failed";

    // text: the request after its first comma, one XML element. Posts the
    // event and answers "OK", or posts nothing and answers an "ERROR" text.
    [[nodiscard]] static wxString cmdEvt(const wxString& text);

    // The record class an id carries when it may be forwarded; nullptr
    // when the id is not taken.
    [[nodiscard]] static const char* recordClassOf(int eventId);
};
