#include "Language.h"

#include "EmbeddedResources.h"
#include "LanguageTable.h"
#include "Mutex.h"
#include "MutexLock.h"
#include "ThreadAnnotations.h"

namespace {

// Reached through a function, like the table, so that a translation during
// static initialisation finds it constructed.
struct CurrentLanguage {
    Mutex mutex;
    // A wxString cannot be read while another thread assigns it, and a
    // copy is cheap beside a lookup.
    wxString code QV_GUARDED_BY(mutex);
};

CurrentLanguage& current()
{
    static CurrentLanguage language;
    return language;
}

} // namespace

wxString translate(const wxString& key)
{
    return languageTable().lookup(currentLanguage(), key);
}

void setCurrentLanguage(const wxString& code)
{
    CurrentLanguage& language = current();
    MutexLock lock(language.mutex);
    language.code = code;
}

wxString currentLanguage()
{
    CurrentLanguage& language = current();
    MutexLock lock(language.mutex);
    return language.code;
}

const LanguageTable& languageTable()
{
    // A function-local static rather than a global: a log line translated
    // during another file's static initialisation finds the table made, and
    // the first lookups of several threads make it only once.
    static const LanguageTable table(getEmbeddedFile("language.txt"));
    return table;
}
