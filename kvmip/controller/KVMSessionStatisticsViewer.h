#pragma once

#include <functional>

#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/string.h>

#include "BusBindings.h"

class KVMViewer;
class LatencyGraph;
class wxCheckBox;

// The session statistics of one KVM viewer: a modeless window with the
// latency graph of the server connections and a box that appends every
// latency sample, of any connection, to a CSV file in the user's documents
// folder. Its viewer opens and closes it and keeps a pointer to it while
// it is open. Main thread only.
class KVMSessionStatisticsViewer : public wxDialog {
public:
    static constexpr int kLogCheckBoxId = 1;
    static constexpr const char* kLogFileName = "qv_kvm_statistics.csv";
    static constexpr const char* kTitleSuffix = " KVM Session Statistics";

    // The time stamp of a logged sample; the local time now unless a test
    // sets another.
    using Clock = std::function<wxDateTime()>;

    // Builds and shows the window, the viewer's child.
    explicit KVMSessionStatisticsViewer(KVMViewer* viewer);
    // Unbinds the title handler and, while logging, the sample handler:
    // the window goes with its viewer without a close, too.
    ~KVMSessionStatisticsViewer() override;

    KVMSessionStatisticsViewer(const KVMSessionStatisticsViewer&) = delete;
    KVMSessionStatisticsViewer& operator=(const KVMSessionStatisticsViewer&) = delete;
    KVMSessionStatisticsViewer(KVMSessionStatisticsViewer&&) = delete;
    KVMSessionStatisticsViewer& operator=(KVMSessionStatisticsViewer&&) = delete;

    void handleUpdateTitle(wxThreadEvent& event);
    void onLatencySample(wxThreadEvent& event);
    void onLogToFile(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);

    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Unbinds every bus handler of the window, ahead of its deferred
    // destruction: nothing of it runs on the bus after its owner let go.
    void stopListening();

    [[nodiscard]] const wxString& csvPath() const { return csvPath_; }
    [[nodiscard]] bool logging() const { return logging_; }
    [[nodiscard]] wxCheckBox* logCheckBox() const { return logCheckBox_; }
    [[nodiscard]] LatencyGraph* graph() const { return graph_; }

private:
    void stopLogging();

    KVMViewer* const viewer_;
    wxCheckBox* logCheckBox_ = nullptr; // owned by the window
    LatencyGraph* graph_ = nullptr; // owned by the window
    wxString csvPath_;
    bool logging_ = false;
    Clock clock_ = &wxDateTime::Now;
    // The title handler, for as long as the window lives.
    BusBindings bindings_;
    // The sample handler, bound exactly while logging.
    BusBindings loggingBindings_;
};
