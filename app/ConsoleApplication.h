#pragma once

#include <wx/app.h>

#include "LocalApplication.h"

// The application of the one-shot command-line actions and of the
// background service: no windows.
class ConsoleApplication : public wxAppConsole, public LocalApplication {
public:
    ConsoleApplication();

    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

protected:
    bool initializeToolkit() override;
};
