#pragma once

#include <wx/string.h>

class ConnectionLatencyStatisticPayload;
class wxDateTime;

// The CSV files the statistics windows append latency samples to: one line
// per sample, no header.
class LatencyCsvFile {
public:
    LatencyCsvFile() = delete;

    // One line, line end included: the local time "YYYY-MM-DD HH:MM:SS",
    // the connection's name (quoted as CSV wants when it holds a comma, a
    // quote or a line break), its id and the latency in milliseconds with
    // six decimals.
    [[nodiscard]] static wxString line(
        const ConnectionLatencyStatisticPayload& sample, const wxDateTime& when);

    // Appends the sample's line to the file, made when missing, and closes
    // it again. False when the file cannot be opened or written: the line
    // is lost and nothing else happens.
    static bool append(
        const wxString& path, const ConnectionLatencyStatisticPayload& sample, const wxDateTime& when);
};
