#pragma once

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/string.h>

class wxButton;
class wxHyperlinkCtrl;
class wxStaticText;
class wxTextCtrl;

// The about box: the program's name and version, what it is for, the
// legal notice, the web address and the licence, and a button that asks
// for the statistics viewer once the box has closed. Lives for one modal
// run. Main thread only.
class AboutController : public wxObject {
public:
    // The web address and the legal notice; never translated.
    static constexpr const char* kWebAddress = "https://quorvane.example/";
    static constexpr const char* kLegalNotice = "Copyright (C) 2026 The Quorvane Client developers";

    // Loads and fills the dialog. licenseText is the licence document (the
    // embedded "license.txt" in the program); a blank one leaves the
    // licence group out. The statistics button is hidden in the front end
    // of a service.
    AboutController(wxWindow* parent, bool serviceFrontEnd, const wxString& licenseText);
    ~AboutController() override;

    AboutController(const AboutController&) = delete;
    AboutController& operator=(const AboutController&) = delete;
    AboutController(AboutController&&) = delete;
    AboutController& operator=(AboutController&&) = delete;

    // Centres the dialog and runs it; its result.
    int showModal();
    // Whether the dialog was left through the statistics button.
    [[nodiscard]] bool statisticsRequested() const { return statisticsRequested_; }

    void onStatisticsButton(wxCommandEvent& event);

    [[nodiscard]] wxDialog& dialog() { return dialog_; }

private:
    wxDialog dialog_;
    wxStaticText* applicationLabel_ = nullptr;
    wxStaticText* descriptionLabel_ = nullptr;
    wxStaticText* copyrightLabel_ = nullptr;
    wxHyperlinkCtrl* websiteLabel_ = nullptr;
    wxTextCtrl* licenseTextBox_ = nullptr;
    wxButton* statisticsButton_ = nullptr;
    bool statisticsRequested_ = false;
};
