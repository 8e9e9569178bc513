/*
 * Loads the about box from its resource, fills it in and runs it modally. The constructor does all
 * the filling: it looks each control up by its resource name and carries on without one that is
 * missing, which is why later uses test their pointers first. Showing the box blocks until the
 * dialog ends. The statistics button only sets a flag and ends the run, so the caller reads the
 * flag after the box has closed.
 */
#include "AboutController.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "LogFront.h"
#include "ProductInfo.h"

namespace {

// Fixed English: the program's own line, as its name is.
const char* const kDescription = "Use USB devices over a network";

// The size in pixels; the shorter height is for a box without its licence group.
constexpr int kWidth = 450;
constexpr int kHeight = 450;
constexpr int kHeightWithoutLicense = 250;
// The statistics button's result: neither OK nor Cancel.
constexpr int kStatisticsResult = 0;

// The cast gives null both for an absent control and for one of another class, so either ends in
// one log line and a null pointer.
template <class Control> Control* controlOf(wxWindow& window, const char* name)
{
    auto* control = dynamic_cast<Control*>(window.FindWindow(XRCID(name)));
    if (!control)
        QV_LOG_ERROR("The about dialog's control \"%s\" is missing from its resource", name);
    return control;
}

} // namespace

AboutController::AboutController(wxWindow* parent, bool serviceFrontEnd, const wxString& licenseText)
{
    wxASSERT(wxIsMainThread());
    // Returning early leaves the control pointers at their null defaults, which the destructor
    // relies on.
    if (!wxXmlResource::Get()->LoadDialog(&dialog_, parent, "aboutDialog")) {
        QV_LOG_ERROR("The about dialog's resource \"aboutDialog\" could not be loaded");
        return;
    }
    applicationLabel_ = controlOf<wxStaticText>(dialog_, "applicationLabel");
    descriptionLabel_ = controlOf<wxStaticText>(dialog_, "descriptionLabel");
    copyrightLabel_ = controlOf<wxStaticText>(dialog_, "copyrightLabel");
    websiteLabel_ = controlOf<wxHyperlinkCtrl>(dialog_, "websiteLabel");
    licenseTextBox_ = controlOf<wxTextCtrl>(dialog_, "licenseTextBox");
    statisticsButton_ = controlOf<wxButton>(dialog_, "statisticsButton");

    if (statisticsButton_) {
        statisticsButton_->Bind(wxEVT_BUTTON, &AboutController::onStatisticsButton, this);
        // The service has no window to show it in.
        if (serviceFrontEnd)
            statisticsButton_->Hide();
    }
    // Escape and the close box act as the close button.
    dialog_.SetEscapeId(wxID_OK);

    if (applicationLabel_)
        applicationLabel_->SetLabel(wxString::Format("%s %s", productName(), productVersion()));
    if (descriptionLabel_)
        descriptionLabel_->SetLabel(kDescription);
    if (copyrightLabel_)
        copyrightLabel_->SetLabel(kLegalNotice);
    if (websiteLabel_) {
        websiteLabel_->SetLabel(kWebAddress);
        websiteLabel_->SetURL(kWebAddress);
    }

    // Trimmed at both ends, so a text of nothing but spaces and line feeds counts as no licence.
    wxString license = licenseText;
    license.Trim(true).Trim(false);
    if (!license.empty() && licenseTextBox_) {
        licenseTextBox_->AppendText(license);
        dialog_.SetSize(kWidth, kHeight);
    } else {
        // Without a licence the group would be an empty frame.
        if (licenseTextBox_) {
            // The frame, the items and the group's place in the dialog's sizer are hidden
            // separately; the last keeps the layout from reserving room for it.
            if (auto* group = dynamic_cast<wxStaticBoxSizer*>(licenseTextBox_->GetContainingSizer())) {
                group->GetStaticBox()->Hide();
                group->ShowItems(false);
                if (wxSizer* sizer = dialog_.GetSizer())
                    sizer->Show(group, false, true);
            }
        }
        dialog_.Layout();
        dialog_.SetSize(kWidth, kHeightWithoutLicense);
    }
}

AboutController::~AboutController()
{
    if (statisticsButton_)
        statisticsButton_->Unbind(wxEVT_BUTTON, &AboutController::onStatisticsButton, this);
}

int AboutController::showModal()
{
    dialog_.Centre(wxBOTH);
    // Appending leaves the text at its end; the reader should start at the top.
    if (licenseTextBox_)
        licenseTextBox_->ShowPosition(0);
    // Cleared before the run, so the answer belongs to this run alone.
    statisticsRequested_ = false;
    return dialog_.ShowModal();
}

void AboutController::onStatisticsButton(wxCommandEvent&)
{
    statisticsRequested_ = true;
    dialog_.EndModal(kStatisticsResult);
}
