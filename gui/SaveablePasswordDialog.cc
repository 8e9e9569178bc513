#include "SaveablePasswordDialog.h"

void SaveablePasswordDialog::onOk(wxCommandEvent&)
{
    if (dialog.IsModal())
        dialog.EndModal(wxID_OK);
}

void SaveablePasswordDialog::onCancel(wxCommandEvent&)
{
    if (dialog.IsModal())
        dialog.EndModal(wxID_CANCEL);
}
