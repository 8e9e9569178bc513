/*
 * Shows a KVM viewer's latency graph and, while the box is ticked, appends latency samples to a
 * CSV file. The bus handlers sit in two groups: the title handler is bound from construction, the
 * sample handler only from ticking the box to unticking it. A logged sample goes from the bus
 * through onLatencySample() to the file, stamped by the clock; this code passes none to the graph.
 * A close drops both groups, and the destructor does so again for a window that goes without one.
 */
#include "KVMSessionStatisticsViewer.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Application.h"
#include "Bus.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "KVMViewer.h"
#include "Language.h"
#include "LatencyCsvFile.h"
#include "LatencyGraph.h"
#include "QualifiedAddressPayload.h"
#include "UserDocumentsDirectory.h"

namespace {

constexpr const char* kPingIntervalKey = "/Transport/PingInterval";
constexpr int kDefaultPingIntervalSeconds = 3;
constexpr int kSessionStatisticsWidth = 600;
constexpr int kSessionStatisticsHeight = 300;
constexpr int kLogBoxBorder = 10;

} // namespace

KVMSessionStatisticsViewer::KVMSessionStatisticsViewer(KVMViewer* viewer)
    : viewer_(viewer)
{
    wxASSERT(wxIsMainThread());
    const int pingInterval
        = viewer_->application()->configReadInt(kPingIntervalKey, kDefaultPingIntervalSeconds);
    // The base was default-constructed, so the window exists only from here on; the graph and the
    // box need it as their parent.
    Create(viewer_, wxID_ANY, viewer_->targetName() + kTitleSuffix, wxDefaultPosition, wxDefaultSize,
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxMAXIMIZE_BOX, "dialog");

    auto* column = new wxBoxSizer(wxVERTICAL);
    graph_ = new LatencyGraph(pingInterval, this);
    // Proportion 1 against the row's 0: extra height goes to the graph, while the box keeps its
    // own.
    column->Add(graph_, 1, wxEXPAND, 0);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, 0, 0);
    logCheckBox_ = new wxCheckBox(this, kLogCheckBoxId, translate("LOG_TO_FILE_LABEL"), wxDefaultPosition,
        wxDefaultSize, 0, wxDefaultValidator, "check");
    row->Add(logCheckBox_, 0, wxALL, kLogBoxBorder);

    bindings_.bind(BUS_KVM_UPDATE_TITLE, &KVMSessionStatisticsViewer::handleUpdateTitle, this);
    Bind(wxEVT_CHECKBOX, &KVMSessionStatisticsViewer::onLogToFile, this, kLogCheckBoxId);
    Bind(wxEVT_CLOSE_WINDOW, &KVMSessionStatisticsViewer::onClose, this);

    SetSizer(column);
    SetSize(kSessionStatisticsWidth, kSessionStatisticsHeight);
    Show();

    csvPath_ = userDocumentsDirectory() + "/" + kLogFileName;
}

KVMSessionStatisticsViewer::~KVMSessionStatisticsViewer()
{
    bindings_.unbindAll();
    loggingBindings_.unbindAll();
}

void KVMSessionStatisticsViewer::handleUpdateTitle(wxThreadEvent& event)
{
    event.Skip();
    const OsDeviceBoundEventPayload& device = viewer_->captureDevice();
    // The event names a device by connection and address; one meant for another viewer's device
    // leaves this title alone.
    if (Bus::payloadForDevice<QualifiedAddressPayload>(event, device.connectionId, device.address))
        SetTitle(viewer_->targetName() + kTitleSuffix);
}

void KVMSessionStatisticsViewer::onLogToFile(wxCommandEvent& event)
{
    if (event.IsChecked()) {
        logCheckBox_->SetLabel(wxString::Format(translate("LOGGING_DATA_TO"), csvPath_));
        // A repeated checked event while logging must not bind the handler again, or a sample
        // could be written twice.
        if (!logging_)
            loggingBindings_.bind(BUS_CONNECTION_LATENCY, &KVMSessionStatisticsViewer::onLatencySample, this);
        logging_ = true;
    } else {
        stopLogging();
        logCheckBox_->SetLabel(translate("LOG_TO_FILE_LABEL"));
    }
    // The label grows and shrinks with the path.
    Layout();
}

void KVMSessionStatisticsViewer::stopLogging()
{
    // Only the sample group goes; the title handler in bindings_ stays, so unticking the box
    // leaves the title up to date.
    loggingBindings_.unbindAll();
    logging_ = false;
}

void KVMSessionStatisticsViewer::stopListening()
{
    stopLogging();
    bindings_.unbindAll();
}

void KVMSessionStatisticsViewer::onLatencySample(wxThreadEvent& event)
{
    // The graphs and every other listener still get the sample.
    event.Skip();
    const auto sample = Bus::payload<ConnectionLatencyStatisticPayload>(event);
    if (!sample)
        return;
    // A file that cannot be written loses this sample; the next is tried
    // again.
    static_cast<void>(LatencyCsvFile::append(csvPath_, *sample, clock_()));
}

void KVMSessionStatisticsViewer::onClose(wxCloseEvent& event)
{
    // The viewer binds its own close handler later, so that one runs first and has already called
    // stopListening(); the call here must stand being a repeat.
    stopListening();
    Unbind(wxEVT_CLOSE_WINDOW, &KVMSessionStatisticsViewer::onClose, this);
    event.Skip();
}
