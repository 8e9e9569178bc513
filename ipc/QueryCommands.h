#pragma once

#include <wx/string.h>

struct CommandContext;

// The commands of the local interface that change nothing and answer with
// a text: the device list, the help, device and server descriptions, the
// manual server list and the small status answers.
class QueryCommands {
public:
    explicit QueryCommands(CommandContext& context);

    [[nodiscard]] wxString cmdList();
    [[nodiscard]] wxString cmdHelp();
    [[nodiscard]] wxString cmdDeviceInfo(const wxString& addressText);
    // showPins: the requester may see rendezvous PINs; others read
    // ConnectionEvent::kHiddenPin in their place.
    [[nodiscard]] wxString cmdServerInfo(const wxString& serverName, bool showPins = true);
    [[nodiscard]] wxString cmdManualHubList(bool showPins = true);
    [[nodiscard]] wxString cmdClientState(bool showPins = true);
    [[nodiscard]] wxString cmdIsService();
    [[nodiscard]] wxString cmdVersion();
    [[nodiscard]] wxString cmdLogPath();

private:
    [[nodiscard]] wxString onOff(const wxString& key, bool defaultValue) const;
    [[nodiscard]] wxString programPath() const;

    CommandContext& context_;
};
