#include "ServerAdminLauncher.h"

#include <utility> // for std::move

namespace {

// Set by the program's start on the main thread before any main window
// exists; read there too.
ServerAdminLauncher::Runner& runner()
{
    static ServerAdminLauncher::Runner instance;
    return instance;
}

} // namespace

void ServerAdminLauncher::setRunner(Runner newRunner)
{
    runner() = std::move(newRunner);
}

bool ServerAdminLauncher::run(wxWindow* parent, const StartServerAdminPayload& request)
{
    if (!runner())
        return false;
    // A copy: a session that sets another runner meanwhile must not
    // destroy the one still running.
    const Runner session = runner();
    session(parent, request);
    return true;
}
