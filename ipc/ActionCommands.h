#pragma once

#include <wx/string.h>

#include "BusEventId.h"

class SyncClass;
struct CommandContext;

// The commands of the local interface that make the client do something.
// Each posts its bus event and answers at once, as a rule "OK": the action
// is queued, and the components that handle the event do the work after the
// reply has gone. "USE", "STOP USING" and "LIST REVERSE" also register a
// waiter first, so that the server's answer, however quick, finds it.
//
// Host and port texts are checked before anything is posted: they end up
// in comma-separated settings and in connection attempts.
class ActionCommands {
public:
    explicit ActionCommands(CommandContext& context);

    [[nodiscard]] wxString cmdUse(const wxString& addressText, const wxString& password, SyncClass& sync);
    [[nodiscard]] wxString cmdStopUsing(const wxString& addressText, SyncClass& sync);
    [[nodiscard]] wxString cmdExit();
    [[nodiscard]] wxString cmdStopUsingAll(const wxString& server);
    [[nodiscard]] wxString cmdStopUsingAllLocal();
    [[nodiscard]] wxString cmdDeviceRename(const wxString& addressText, const wxString& nickname);
    [[nodiscard]] wxString cmdShow();
    [[nodiscard]] wxString cmdAutoFind();
    [[nodiscard]] wxString cmdClearLog();
    // mode: empty toggles, "ON" and "OFF" switch only when needed.
    [[nodiscard]] wxString cmdReverse(const wxString& mode);
    [[nodiscard]] wxString cmdSSLReverse(const wxString& mode);
    [[nodiscard]] wxString cmdCustomCommand(const wxString& request);
    [[nodiscard]] wxString cmdAutoUseAll();
    [[nodiscard]] wxString cmdAutoUseHub(const wxString& serverName);
    [[nodiscard]] wxString cmdAutoUseDevice(const wxString& addressText, BusEventId eventId);
    [[nodiscard]] wxString cmdAutoUseClearAll();
    [[nodiscard]] wxString cmdManualHubAdd(const wxString& entry);
    [[nodiscard]] wxString cmdManualHubRemove(const wxString& entry);
    [[nodiscard]] wxString cmdManualHubRemoveAll();
    [[nodiscard]] wxString cmdChangeReverse(bool add, const wxString& serverSerial, const wxString& client);
    [[nodiscard]] wxString cmdListReverse(const wxString& serverSerial, SyncClass& sync);
    [[nodiscard]] wxString cmdCustomEvent(const wxString& addressText, const wxString& eventText);
    [[nodiscard]] wxString cmdServerRename(const wxString& hostPort, const wxString& serverName);

    // Whether a host or port that a request gave may be used: a host holds
    // no "," (the manual server list is comma-separated) and no white space,
    // and a port is 1 to 65535. Anything else is answered kInvalidHostPort.
    [[nodiscard]] static bool isValidHost(const wxString& host);
    [[nodiscard]] static bool isValidPort(long long port);
    static constexpr const char* kInvalidHostPort = "ERROR: Invalid host or port";

private:
    [[nodiscard]] wxString changeManualHub(const wxString& entry, BusEventId skylaneId, BusEventId manualId);
    [[nodiscard]] wxString switchLookup(const wxString& mode, const wxString& key, BusEventId toggleId);

    CommandContext& context_;
};
