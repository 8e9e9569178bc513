#pragma once

#include <wx/app.h>

#include "LocalApplication.h"

// The application of the one-shot command-line actions and of the
// background service: no windows.
class ConsoleApplication : public wxAppConsole, public LocalApplication {
public:
    ConsoleApplication();
};
