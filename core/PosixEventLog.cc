#include "PosixEventLog.h"

#include <syslog.h>

PosixEventLog::PosixEventLog()
{
    // LOG_CONS: when the system log cannot be reached, the console still
    // gets the record. Facility value 0, as the client has always logged.
    openlog("Quorvane Client", LOG_CONS, 0);
}

PosixEventLog::~PosixEventLog()
{
    closelog();
}

void PosixEventLog::DoLogRecord(
    wxLogLevel /*level*/, const wxString& message, const wxLogRecordInfo& /*info*/)
{
    syslog(LOG_ALERT, "%s", message.utf8_str().data());
}
