/*
 * Ties both watchers to the object's lifetime: they start before a derived constructor's body runs
 * and stop only after the derived destructor has finished.
 */
#include "Controller.h"

#include "OSXOSEventHelper.h"

Controller::Controller(const wxString& logPath, Application* application, bool adminMode)
    : logPath_(logPath)
    , application_(application)
    , adminMode_(adminMode)
{
    OSXOSEventHelper::startSerialWatcher();
    OSXOSEventHelper::startOSXVideoListener();
}

bool Controller::endModalDialog(std::function<void()>)
{
    // The console's controller shows no dialogs.
    return false;
}

Controller::~Controller()
{
    OSXOSEventHelper::stopSerialWatcher();
    OSXOSEventHelper::stopOSXVideoListener();
}
