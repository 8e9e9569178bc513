#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

class ConnectionManager;
class Controller;

// The configuration and status interface of the process. Every component
// reads and writes configuration keys through it and never touches the
// configuration file itself. The local application implements it on the
// configuration file; the windowed front end of a service implements it by
// sending each operation to the service as a local-interface command.
//
// Keys are absolute paths: "/General/AutoFind", "/Transport/PingInterval".
// Every operation may be called from any thread.
class Application : public wxObject {
public:
    ~Application() override = default;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Writes; each returns whether the value was stored.
    virtual bool configWriteString(const wxString& key, const wxString& value) = 0;
    virtual bool configWriteBool(const wxString& key, bool value) = 0;
    // Window geometry written on every move passes flushNow false; settings
    // a user saves pass true.
    virtual bool configWriteInt(const wxString& key, std::int32_t value, bool flushNow) = 0;

    // Reads. A key that is absent, or whose text is not a number where a
    // number is asked for, gives the default and writes nothing.
    // The place is left unchanged when the key is absent.
    virtual bool configReadString(const wxString& key, wxString* value) = 0;
    // The place receives the stored text or the default; returns whether the
    // key was present.
    virtual bool configReadString(const wxString& key, wxString* value, const wxString& defaultValue) = 0;
    virtual wxString configReadString(const wxString& key, const wxString& defaultValue) = 0;
    virtual bool configReadLong(const wxString& key, std::int64_t* value, std::int64_t defaultValue) = 0;
    virtual std::int64_t configReadLong(const wxString& key, std::int64_t defaultValue) = 0;
    // The stored number's low 32 bits.
    virtual std::int32_t configReadInt(const wxString& key, std::int32_t defaultValue) = 0;
    virtual bool configReadBool(const wxString& key, bool defaultValue) = 0;

    // Process status.
    virtual wxString getConnectionIpAsString(std::uint16_t connectionId) = 0;
    virtual wxString getSSLPeerInfoString(std::uint16_t connectionId) = 0;
    virtual wxString getLogPath() = 0;
    virtual bool hasCmdLineArg(const wxString& name) = 0;

    // Shared flags. All false at construction except autoFind.
    bool qualifyByName = false; // "/General/QualifyByName", read once at start
    bool qualifyByInterface = false; // "/General/QualifyByInterface", read once at start
    bool debugMode = false;
    bool autoFind = true; // cleared by -e; default of "/General/AutoFind"
    bool startMinimized = false; // -g
    bool serviceFrontEnd = false; // true only in the windowed front end of a service
    bool restartFrontEndAfterExit = false;
    bool restartAfterExit = false;
    bool deleteConfigurationOnExit = false;
    bool rdpMode = false; // "/General/RDPMode"
    // Owned; created by the start-up, stopped and deleted by the shut-down.
    Controller* controller = nullptr;
    bool installServiceOnExit = false;
    bool frontEndExit = false;
    // Owned; created by the start-up, deleted by the shut-down; null in the
    // service front end.
    ConnectionManager* connectionManager = nullptr;
    bool serviceMode = false; // -n
    bool adminMode = false; // -a, else "/General/AdminMode"
    // Set by the windowed controller: from then on there is a window to
    // show the user's messages in.
    bool guiPresent = false;

protected:
    Application() = default;
};
