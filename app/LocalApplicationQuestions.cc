// Questions to the user and the restart of the program.

#include "LocalApplication.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/textdlg.h>

#include "Bus.h"
#include "CommandRunner.h"
#include "GetPasswordPayload.h"
#include "LogFront.h"
#include "MutexLock.h"

int LocalApplication::askQuestion(bool serviceMode, const wxString& question, long style)
{
    if (serviceMode) {
        QV_LOG_INFO("%s -> defaulting to YES because client is running as a service", question);
        return wxYES;
    }
    wxMessageDialog dialog(nullptr, question, "Quorvane Client", style | wxYES_NO);
    return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
}

void LocalApplication::restartClient()
{
    restartClient(wxStandardPaths::Get().GetExecutablePath());
}

void LocalApplication::restartClient(const wxString& executablePath)
{
    // Started directly with its own argument vector: the executable's path
    // may hold characters a shell would read as syntax.
    const CommandResult result = CommandRunner::start({ executablePath.ToStdString() });
    if (!result.started) {
        std::fprintf(
            stderr, "Error %d async restarting client, %s", result.error, std::strerror(result.error));
        return;
    }
    // The new copy runs on its own; nobody waits for it.
}

void LocalApplication::handleGetSSLPassword(wxThreadEvent& event)
{
    const auto request = Bus::payload<GetPasswordPayload>(event);
    if (!request || !request->mutex || !request->condition || !request->done || !request->answer)
        return;
    const wxAppConsole* app = wxAppConsole::GetInstance();
    if (serviceMode || !app || !app->IsGUI()) {
        // Nobody can type a password here; the connection then reports the
        // key as unusable instead of waiting for ever.
        QV_LOG_INFO("No window to ask for the password of a client key: %s", request->prompt);
    } else {
        wxPasswordEntryDialog dialog(nullptr, request->prompt, "Quorvane Client", wxEmptyString,
            wxOK | wxCANCEL | wxCENTRE);
        if (dialog.ShowModal() == wxID_OK) {
            wxString typed = dialog.GetValue();
            *request->answer += typed;
            typed.Clear();
        }
    }
    // Woken while the lock is still held: the waiter's mutex, condition and
    // flag live in its stack frame, and once it sees the flag it may return
    // and take them with it, so nothing may touch them after the unlock.
    MutexLock lock(*request->mutex);
    *request->done = true;
    request->condition->notify_one();
}
