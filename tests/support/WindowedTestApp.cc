#include "WindowedTestApp.h"

WindowedTestApp& WindowedTestApp::get()
{
    return *static_cast<WindowedTestApp*>(wxAppConsole::GetInstance());
}
