#pragma once

#include <functional>

class StartServerAdminPayload;
class wxWindow;

// Runs a server's administration session for the main window. The
// session (its controller, the script engine and the script API) lives in
// a library above this one, which the program hands over as a runner
// before the main window is built; the main window's library itself knows
// nothing of it. Without a runner no session starts.
class ServerAdminLauncher {
public:
    // Runs one whole session, prompt to closed dialog, with the window as
    // parent; returns when it is over.
    using Runner = std::function<void(wxWindow* parent, const StartServerAdminPayload& request)>;

    ServerAdminLauncher() = delete;

    // Main thread, before a main window is made; an empty runner starts
    // nothing again.
    static void setRunner(Runner runner);

    // The runner of a session class whose constructor runs the whole
    // session: it lives on the runner's stack for exactly that time.
    template <class Session> static void setSession()
    {
        setRunner([](wxWindow* parent, const StartServerAdminPayload& request) {
            const Session session(parent, request);
        });
    }

    // False, with nothing run, when there is no runner.
    [[nodiscard]] static bool run(wxWindow* parent, const StartServerAdminPayload& request);
};
