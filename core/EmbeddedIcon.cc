#include "EmbeddedIcon.h"

#include <string>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/thread.h> // for wxIsMainThread

#include "EmbeddedResources.h"

wxIcon getEmbeddedIcon(const wxString& name)
{
    wxASSERT(wxIsMainThread());

    // The toolkit registers no image handler by itself; the list of
    // handlers is not guarded, hence main thread only.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);

    const std::string bytes = embeddedStringToBytes(getEmbeddedFile(name));
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    const wxImage image(stream, wxBITMAP_TYPE_PNG);
    // The reader has logged the failure; a bitmap of no image would only
    // add an assertion.
    if (!image.IsOk())
        return {};

    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}
