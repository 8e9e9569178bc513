#include "Controller.h"

Controller::Controller(const wxString& logPath, Application* application, bool adminMode)
    : logPath_(logPath)
    , application_(application)
    , adminMode_(adminMode)
{
}
