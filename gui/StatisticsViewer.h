#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include "BusBindings.h"

class LatencyGraph;
class wxCheckBox;
class ConnectionLatencyStatisticPayload;
class wxDateTime;

// The statistics window: the latency graph of every server connection and
// a switch that appends each latency sample to a CSV file in the user's
// documents folder. Modeless; the main window keeps at most one. Main
// thread only.
class StatisticsViewer : public wxDialog {
public:
    static constexpr int kLogCheckBoxId = 1;
    static constexpr const char* kLogFileName = "qv_statistics.csv";

    StatisticsViewer(wxWindow* parent, int pingInterval);
    // Unbinds the sample handler if it is still bound: the window can go
    // down with its parent at exit, without a close.
    ~StatisticsViewer() override;

    StatisticsViewer(const StatisticsViewer&) = delete;
    StatisticsViewer& operator=(const StatisticsViewer&) = delete;
    StatisticsViewer(StatisticsViewer&&) = delete;
    StatisticsViewer& operator=(StatisticsViewer&&) = delete;

    void onLogToFileChecked(wxCommandEvent& event);
    void onLatencySample(wxThreadEvent& event);
    void onClose(wxCloseEvent& event);

    [[nodiscard]] const wxString& logFilePath() const { return logFilePath_; }
    [[nodiscard]] bool logging() const { return logging_; }
    [[nodiscard]] LatencyGraph* graph() const { return graph_; }
    [[nodiscard]] wxCheckBox* logCheckBox() const { return logCheckBox_; }

    // One line of the file, line end included: the time, the connection's
    // name (quoted as CSV wants when it holds a comma, a quote or a line
    // break), its id and the latency in milliseconds.
    [[nodiscard]] static wxString csvLine(
        const ConnectionLatencyStatisticPayload& sample, const wxDateTime& when);

private:
    void startLogging();
    void stopLogging();

    wxCheckBox* logCheckBox_ = nullptr; // owned by the window
    LatencyGraph* graph_ = nullptr; // owned by the window
    wxString logFilePath_;
    bool logging_ = false;
    // The sample handler, bound exactly while logging.
    BusBindings loggingBindings_;
};
