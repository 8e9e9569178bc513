#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include <wx/string.h>

class Application;
class ClientRegistry;
class IPCServer;

// What the command handlers of the local interface work with: the server
// that received the request (its waiters and service flag), the
// application's configuration and status, and its registry of servers and
// devices. Every handler runs on the main thread.
struct CommandContext {
    CommandContext(IPCServer& server, Application* application)
        : server(server)
        , application(application)
    {
    }

    IPCServer& server;
    // Null only in tests of the bare server; the configuration then reads
    // as its defaults and writes nothing.
    Application* application = nullptr;
    // Null until the application hands it over; no server is known then.
    ClientRegistry* registry = nullptr;
    // The path the program was started by, for the examples of "HELP";
    // empty means the toolkit's first argument.
    wxString programPath;
    // Seconds since 1970; "SERVER INFO" says how long a server has been
    // connected by it.
    std::function<std::int64_t()> now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };

    // Configuration reads that cope with no application.
    [[nodiscard]] bool readBool(const wxString& key, bool defaultValue) const;
    [[nodiscard]] wxString readString(const wxString& key) const;
    [[nodiscard]] bool autoFindDefault() const;
};
