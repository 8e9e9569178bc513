#include "NativeMessageDialog.h"

#include <wx/msgdlg.h>
#include <wx/thread.h> // for wxIsMainThread

// Declared here rather than through the desktop's headers, which the build
// does not otherwise need: one call on an opaque dialog pointer.
extern "C" {
struct _GtkDialog;
void gtk_dialog_response(_GtkDialog* dialog, int responseId);
}

namespace {

// The desktop's answer of a dialog's cancel button, which the toolkit
// returns as wxID_CANCEL.
constexpr int kResponseCancel = -6;

} // namespace

bool NativeMessageDialog::running(wxDialog& dialog)
{
    // The desktop's dialog exists only while the box runs.
    return dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr && dialog.GetHandle() != nullptr;
}

bool NativeMessageDialog::cancel(wxDialog& dialog)
{
    wxASSERT(wxIsMainThread());
    if (!running(dialog))
        return false;
    gtk_dialog_response(reinterpret_cast<_GtkDialog*>(dialog.GetHandle()), kResponseCancel);
    return true;
}
