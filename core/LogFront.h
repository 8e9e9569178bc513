#pragma once

#include <wx/log.h>
#include <wx/string.h>

// The program's plain log lines, on whatever thread. The toolkit keeps a
// record for every thread it did not start that calls into its log (its
// test of the level included) and frees it only when the process ends, so
// a thread made per outside event (a connect attempt, a handshake, a
// rendezvous lookup, a local request) would cost it for good. Off the main
// thread a line here tests its level without that record and goes to the
// main thread through the process's bounded LogHandOver; on the main
// thread, and off it while nobody pumps the hand-over (before the
// application has started, and in tests of single components), it takes
// the toolkit's own way, as wxLogError and its kin do. Use the macros
// below, which take the place from where they stand.
class LogFront {
public:
    LogFront() = delete;

    // As the toolkit's test of the level for component.
    [[nodiscard]] static bool enabled(wxLogLevel level, const char* component);
    // The same for verbose lines, which are informational ones written only
    // in verbose mode.
    [[nodiscard]] static bool verboseEnabled(const char* component);

    // Stamps the line with the time and writes it.
    static void write(wxLogLevel level, const wxString& text, wxLogRecordInfo info);
    // The same for a system call's failure: the line ends with the error's
    // number and text, as the toolkit's sys error lines do.
    static void writeSysError(unsigned long error, const wxString& text, wxLogRecordInfo info);
};

#define QV_LOG_INFO_HERE_() wxLogRecordInfo(__FILE__, __LINE__, __func__, wxLOG_COMPONENT)
#define QV_LOG_AT_(level, ...)                                                                                \
    do {                                                                                                       \
        if (LogFront::enabled(level, wxLOG_COMPONENT))                                                         \
            LogFront::write(level, wxString::Format(__VA_ARGS__), QV_LOG_INFO_HERE_());                        \
    } while (false)

// As wxLogError, wxLogWarning, wxLogMessage, wxLogInfo, wxLogVerbose and
// wxLogDebug: the arguments are evaluated only when the level is enabled.
#define QV_LOG_ERROR(...) QV_LOG_AT_(wxLOG_Error, __VA_ARGS__)
#define QV_LOG_WARNING(...) QV_LOG_AT_(wxLOG_Warning, __VA_ARGS__)
#define QV_LOG_MESSAGE(...) QV_LOG_AT_(wxLOG_Message, __VA_ARGS__)
#define QV_LOG_INFO(...) QV_LOG_AT_(wxLOG_Info, __VA_ARGS__)
#define QV_LOG_DEBUG(...) QV_LOG_AT_(wxLOG_Debug, __VA_ARGS__)
#define QV_LOG_VERBOSE(...)                                                                                    \
    do {                                                                                                       \
        if (LogFront::verboseEnabled(wxLOG_COMPONENT))                                                         \
            LogFront::write(wxLOG_Info, wxString::Format(__VA_ARGS__), QV_LOG_INFO_HERE_());                   \
    } while (false)
// As wxLogSysError: an error line ending with errno's number and text,
// errno taken before the arguments are evaluated.
#define QV_LOG_SYS_ERROR(...)                                                                                  \
    do {                                                                                                       \
        const unsigned long qvLogErrno_ = wxSysErrorCode();                                                    \
        if (LogFront::enabled(wxLOG_Error, wxLOG_COMPONENT))                                                   \
            LogFront::writeSysError(qvLogErrno_, wxString::Format(__VA_ARGS__), QV_LOG_INFO_HERE_());          \
    } while (false)
