#pragma once

#include <wx/app.h>
#include <wx/window.h> // for wxWindowID

#include "LocalApplication.h"

// The windowed client. Besides the local application it brings the
// window the user last worked in forward when the application becomes
// active again.
class GUIApplication : public wxApp, public LocalApplication {
public:
    GUIApplication();
    ~GUIApplication() override;

    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void onActivateApp(wxActivateEvent& event);
    void handleAppActivated(wxThreadEvent& event);
    void handleSetActivationWindow(wxThreadEvent& event);

    // The id of the window to bring forward; none until one is remembered.
    [[nodiscard]] wxWindowID activationWindowId() const { return activationWindowId_; }

protected:
    bool initializeToolkit() override;

private:
    static constexpr wxWindowID kNoActivationWindow = wxID_NONE;
    wxWindowID activationWindowId_ = kNoActivationWindow;
};
