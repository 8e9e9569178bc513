#include "LatencyCsvFile.h"

#include <cstdio>
#include <string>

#include <wx/datetime.h>
#include <wx/log.h>

#include "ConnectionLatencyStatisticPayload.h"
#include "LogFront.h"

namespace {

// A field as a CSV reader takes it back: quoted, with its quotes doubled,
// when it holds a separator, a quote or a line break; as it is otherwise,
// so plain lines stay what they always were.
wxString latencyCsvField(const wxString& text)
{
    if (text.find_first_of(",\"\r\n") == wxString::npos)
        return text;
    wxString quoted = text;
    quoted.Replace("\"", "\"\"");
    return "\"" + quoted + "\"";
}

} // namespace

wxString LatencyCsvFile::line(const ConnectionLatencyStatisticPayload& sample, const wxDateTime& when)
{
    return wxString::Format("%s,%s,%u,%f\n", when.Format("%Y-%m-%d %H:%M:%S"),
        latencyCsvField(sample.connectionName), static_cast<unsigned>(sample.connectionId),
        static_cast<double>(sample.latency));
}

bool LatencyCsvFile::append(
    const wxString& path, const ConnectionLatencyStatisticPayload& sample, const wxDateTime& when)
{
    // Opened and closed for each line, so the file is never held open and
    // a file deleted meanwhile is simply made again. A folder that cannot
    // be written costs the line and nothing else: the user asked for a
    // record, not for a message per sample.
    std::FILE* file = std::fopen(path.fn_str(), "a");
    if (!file)
        return false;
    const std::string text = line(sample, when).utf8_string();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!written)
        QV_LOG_DEBUG("A latency line to %s was cut short", path);
    return std::fclose(file) == 0 && written;
}
