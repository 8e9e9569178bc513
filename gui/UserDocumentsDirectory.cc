#include "UserDocumentsDirectory.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "LogFront.h"

namespace {

bool sameDirectory(const wxString& left, const wxString& right)
{
    return wxFileName::DirName(left).SameAs(wxFileName::DirName(right));
}

} // namespace

wxString userDocumentsDirectory()
{
    const wxString home = wxFileName::GetHomeDir();
    const wxString named = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Documents);
    // Without a setting the toolkit answers with the home folder itself,
    // which is no documents folder.
    if (!named.empty() && !sameDirectory(named, home))
        return wxFileName::DirName(named).GetPath();

    const wxFileName fallback(home, wxEmptyString);
    wxFileName documents = fallback;
    documents.AppendDir("Documents");
    if (!documents.DirExists()) {
        // A folder that cannot be made shows later as a file that cannot
        // be opened; the caller copes with that.
        const wxLogNull quiet;
        if (!documents.Mkdir(wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
            QV_LOG_DEBUG("The documents folder %s could not be made", documents.GetPath());
    }
    return documents.GetPath();
}
