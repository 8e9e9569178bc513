#include "MessageList.h"

#include <array>
#include <string>

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/thread.h> // for wxIsMainThread
#include <wx/xrc/xmlres.h>

#include "EmbeddedResources.h"
#include "LogFront.h"

namespace {

// Fixed English: the product's name is never translated.
const char* const kTitle = "Quorvane Client";
// The heading is never seen (the list has no header row) but names the
// column for screen readers.
const char* const kColumnHeading = "Message";

// The toolkit's message-box icon bits.
constexpr std::int64_t kErrorBit = 0x200;
constexpr std::int64_t kWarningBit = 0x100;

const wxSize kWindowSize(550, 200); // pixels, replacing the resource's
const wxSize kImageSize(16, 16); // pixels

// In the order of the image indices.
constexpr std::array<const char*, 3> kImageFiles = {
    "sign-error-icon.svg",
    "sign-warning-icon.svg",
    "sign-info-icon.svg",
};

wxVector<wxBitmapBundle> lineImages()
{
    wxVector<wxBitmapBundle> images;
    for (const char* file : kImageFiles) {
        const std::string svg = embeddedStringToBytes(getEmbeddedFile(file));
        images.push_back(svg.empty() ? wxBitmapBundle() : wxBitmapBundle::FromSVG(svg.c_str(), kImageSize));
    }
    return images;
}

} // namespace

MessageList::MessageList(wxWindow* parent)
{
    wxASSERT(wxIsMainThread());
    auto* dialog = new wxDialog;
    if (!wxXmlResource::Get()->LoadDialog(dialog, parent, "ListMsgBox")) {
        QV_LOG_ERROR("The message list's resource \"ListMsgBox\" could not be loaded");
        delete dialog;
        return;
    }
    list_ = XRCCTRL(*dialog, "mainListCtrl", wxListCtrl);
    if (!list_ || !XRCCTRL(*dialog, "okButton", wxButton)) {
        QV_LOG_ERROR("The message list's resource lacks its list or its OK button");
        dialog->Destroy();
        list_ = nullptr;
        return;
    }
    dialog_ = dialog;
    dialog_->SetTitle(kTitle);
    dialog_->Bind(wxEVT_BUTTON, &MessageList::onListMsgBoxOk, this, XRCID("okButton"));

    list_->SetBackgroundColour(dialog_->GetBackgroundColour());
    list_->InsertColumn(0, kColumnHeading, wxLIST_FORMAT_LEFT);

    dialog_->SetSize(kWindowSize);
    dialog_->Centre(wxBOTH);
    list_->SetSmallImages(lineImages());
}

MessageList::~MessageList()
{
    if (dialog_) {
        dialog_->Unbind(wxEVT_BUTTON, &MessageList::onListMsgBoxOk, this, XRCID("okButton"));
        dialog_->Destroy();
    }
}

int MessageList::imageFor(std::int64_t style)
{
    if (style & kErrorBit)
        return kErrorImage;
    if (style & kWarningBit)
        return kWarningImage;
    return kInformationImage;
}

void MessageList::add(const wxString& message, std::int64_t style)
{
    wxASSERT(wxIsMainThread());
    if (!dialog_) {
        // No window to show it in; the log keeps it.
        QV_LOG_INFO("%s", message);
        return;
    }
    list_->InsertItem(count_, message, imageFor(style));
    ++count_;
    list_->SetColumnWidth(0, wxLIST_AUTOSIZE);
    list_->Refresh();
    list_->SetFocus();

    if (showPending_) {
        showPending_ = false;
        dialog_->Show();
        dialog_->Raise();
    }
}

void MessageList::onListMsgBoxOk(wxCommandEvent&)
{
    list_->DeleteAllItems();
    count_ = 0;
    // A close request, which the dialog's own handling turns into hiding.
    dialog_->Close();
    showPending_ = true;
}
