#pragma once

#include <wx/app.h>

#include "ServiceGUIApplication.h"

// The service front end that the test program's main made its
// application object.
inline ServiceGUIApplication& frontEnd()
{
    return *static_cast<ServiceGUIApplication*>(wxApp::GetInstance());
}
