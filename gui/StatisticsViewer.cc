/*
 * Puts a latency graph above a check box that turns logging on and off. Ticking the box binds the
 * sample handler through loggingBindings_ and unticking unbinds it, with logging_ kept in step.
 * While bound, the handler turns each bus event into a sample and appends it to the file at
 * logFilePath_.
 */
#include "StatisticsViewer.h"

#include <wx/checkbox.h>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "Language.h"
#include "LatencyCsvFile.h"
#include "LatencyGraph.h"
#include "UserDocumentsDirectory.h"

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 300;
constexpr int kCheckBoxBorder = 10;

} // namespace

StatisticsViewer::StatisticsViewer(wxWindow* parent, int pingInterval)
    : wxDialog(parent, wxID_ANY, translate("STATISTICS_BUTTON_LABEL"), wxDefaultPosition, wxDefaultSize,
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL,
        "dialog")
{
    wxASSERT(wxIsMainThread());
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Proportion 1 gives the graph all spare height on a resize; the check box row, added with 0,
    // keeps its own.
    graph_ = new LatencyGraph(pingInterval, this);
    column->Add(graph_, 1, wxEXPAND, 0);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    logCheckBox_ = new wxCheckBox(this, kLogCheckBoxId, translate("LOG_TO_FILE_LABEL"), wxDefaultPosition,
        wxDefaultSize, 0, wxDefaultValidator, "check");
    row->Add(logCheckBox_, 0, wxALL, kCheckBoxBorder);
    column->Add(row, 0, 0, 0);

    Bind(wxEVT_CHECKBOX, &StatisticsViewer::onLogToFileChecked, this, kLogCheckBoxId);
    Bind(wxEVT_CLOSE_WINDOW, &StatisticsViewer::onClose, this);

    SetSizer(column);
    SetSize(kWidth, kHeight);
    SetAutoLayout(true);
    Show();

    // Setting the path after Show is early enough, because the handlers read it only once events
    // arrive.
    logFilePath_ = userDocumentsDirectory() + "/" + kLogFileName;
}

StatisticsViewer::~StatisticsViewer()
{
    loggingBindings_.unbindAll();
}

void StatisticsViewer::onLogToFileChecked(wxCommandEvent& event)
{
    if (event.IsChecked())
        startLogging();
    else
        stopLogging();
    // The label grows and shrinks with the path.
    Layout();
}

void StatisticsViewer::startLogging()
{
    // The translated text serves as a format string, so it must take exactly one string, the path.
    logCheckBox_->SetLabel(wxString::Format(translate("LOGGING_DATA_TO"), logFilePath_));
    // A repeated call must not bind the handler again, or one sample could be written twice.
    if (!logging_)
        loggingBindings_.bind(BUS_CONNECTION_LATENCY, &StatisticsViewer::onLatencySample, this);
    logging_ = true;
}

void StatisticsViewer::stopLogging()
{
    loggingBindings_.unbindAll();
    logging_ = false;
    logCheckBox_->SetLabel(translate("LOG_TO_FILE_LABEL"));
}

wxString StatisticsViewer::csvLine(const ConnectionLatencyStatisticPayload& sample, const wxDateTime& when)
{
    return LatencyCsvFile::line(sample, when);
}

void StatisticsViewer::onLatencySample(wxThreadEvent& event)
{
    // The graph and every other listener still get the sample.
    event.Skip();
    const auto sample = Bus::payload<ConnectionLatencyStatisticPayload>(event);
    if (!sample)
        return;
    // The result is dropped, so logging stays on whatever append returns and the next sample is
    // tried afresh.
    static_cast<void>(LatencyCsvFile::append(logFilePath_, *sample, wxDateTime::Now()));
}

void StatisticsViewer::onClose(wxCloseEvent& event)
{
    if (logging_) {
        loggingBindings_.unbindAll();
        logging_ = false;
    }
    Unbind(wxEVT_CLOSE_WINDOW, &StatisticsViewer::onClose, this);
    // Skipping lets the dialog's own close handling run next.
    event.Skip();
}
