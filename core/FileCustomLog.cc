#include "FileCustomLog.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include <wx/file.h>
#include <wx/filefn.h> // for wxRemoveFile

#include "Bus.h"
#include "Language.h"
#include "LogLevelTag.h"
#include "MessageBoxEvent.h"

namespace {

// Service logs hold server addresses and commands: readable by the owner
// and the owner's group, never by everyone.
constexpr mode_t kLogFileMode = 0640;

constexpr long kErrorIconStyle = 516; // OK button, error icon

// Fills the printf-style placeholders of a translated text in order, without
// handing the text to printf: a translation whose placeholders do not match
// the arguments (the English text has "%s" where an error number goes) must
// never read an argument as the wrong type. "%%" is a percent sign;
// placeholders beyond the values stay as written.
wxString fillPlaceholders(const wxString& format, std::initializer_list<wxString> values)
{
    wxString out;
    auto value = values.begin();
    for (auto it = format.begin(); it != format.end(); ++it) {
        if (*it != '%') {
            out += *it;
            continue;
        }
        auto end = it + 1;
        if (end != format.end() && *end == '%') {
            out += '%';
            it = end;
            continue;
        }
        while (end != format.end() && wxString("-+ #0123456789.lhzjt").Find(*end) != wxNOT_FOUND)
            ++end;
        if (end == format.end() || value == values.end()) {
            out += *it;
            continue;
        }
        out += *value++;
        it = end;
    }
    return out;
}

} // namespace

FileCustomLog::FileCustomLog(const wxString& path, Clock clock)
    : path_(path)
    , clock_(std::move(clock))
{
    openLogFile();
    bindings_.bind(BUS_CLEAR_LOG, &FileCustomLog::onClearLog, this);
}

FileCustomLog::~FileCustomLog()
{
    bindings_.unbindAll();
    file_.reset();
}

wxString FileCustomLog::timeStamp() const
{
    return clock_().Format("%Y-%m-%d %H:%M:%S");
}

void FileCustomLog::writeToStandardError(const wxString& line)
{
    std::fprintf(stderr, "%s\n", line.utf8_str().data());
    std::fflush(stderr);
}

void FileCustomLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& /*info*/)
{
    const wxString line = timeStamp() + " " + logLevelTag(level) + message;
    if (writing_ || !file_ || !file_->IsOpened()) {
        writeToStandardError(line);
        return;
    }
    writing_ = true;
    const wxScopedCharBuffer utf8 = line.utf8_str();
    file_->Write(utf8.data(), utf8.length());
    file_->Write("\n", 1);
    file_->Flush();
    writing_ = false;
}

void FileCustomLog::openLogFile()
{
    file_ = std::make_unique<wxFile>();
    // Opened here rather than by wxFile::Open, which logs its own failure
    // and so loses the error number the user is told.
    const int fd = ::open(path_.fn_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogFileMode);
    if (fd < 0) {
        const int error = errno;
        // At start-up the language is not chosen yet, so this is the English
        // text; after a clearing it is the current language's.
        const wxString message
            = fillPlaceholders(translate("LOGFILE_OPEN_ERROR_MSG"), { path_, wxString::Format("%i", error) });
        Bus::post(BUS_DISPLAY_SINGLE_MESSAGE_BOX, MessageBoxEvent(message, kErrorIconStyle));
        return;
    }
    file_->Attach(fd);
    // The buffer points into its string, which must outlive it.
    const wxString startLine = wxString::Format("%s %s%s%s", timeStamp(), "INFO  :", "Log Started", "\n");
    const wxScopedCharBuffer utf8 = startLine.utf8_str();
    file_->Write(utf8.data(), utf8.length());
    file_->Flush();
}

void FileCustomLog::onClearLog(wxThreadEvent& /*event*/)
{
    // Until the file is open again, records go to standard error.
    file_.reset();
    wxRemoveFile(path_);
    openLogFile();
}
