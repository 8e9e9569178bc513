/*
 * Keeps a rolling series of latency samples for each connection and paints them as a line graph
 * with grid, axis labels and legend. Two bus events feed it: a sample extends or starts a series,
 * and a connection event without the connected state drops one. Both handlers only change entries_
 * and request a repaint. When painting, draw() first finds the scale and fills layout_ from the
 * panel size and text widths; drawGrid(), drawAxes() and drawSeries() then read layout_, so they
 * depend on draw() having run that far.
 */
#include "LatencyGraph.h"

#include <algorithm>
#include <cstdint>

#include <wx/brush.h>
#include <wx/dc.h>
#include <wx/dcbuffer.h>
#include <wx/pen.h>
#include <wx/thread.h> // for wxIsMainThread

#include "Bus.h"
#include "ConnectionEvent.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "Language.h"

namespace {

// One counter for the whole process: every graph, the one in the KVM
// window too, continues the colour cycle where the last new series left
// it, so two windows open side by side never reuse a colour early.
std::uint8_t nextColourIndex = 0;

const wxColour kGridColour(240, 240, 240);
const wxColour kFaintTextColour(200, 200, 200);

// Room around the plot: the title and its gap above, the time labels
// below, the value labels left, the legend right.
constexpr int kSideMargins = 20;
// Of these 50 pixels kBottomMargin takes 40 below the plot, and the other 10 separate it from the
// title. The literals 49 and 41 further down follow from these values and must change with them.
constexpr int kVerticalMargins = 50;
constexpr int kBottomMargin = 40;
constexpr int kTickLength = 5;
constexpr int kRowCount = 10;
// One column per sample: 30 samples span only 29 segments, so the newest sits one step left of the
// plot's right edge.
constexpr int kColumnCount = static_cast<int>(LatencyEntry::kSampleCount);

} // namespace

const std::array<const char*, LatencyGraph::kColourCount> LatencyGraph::kColourNames = {
    "AQUAMARINE",
    "BLACK",
    "BLUE",
    "BLUE VIOLET",
    "BROWN",
    "CADET BLUE",
    "CORAL",
    "CORNFLOWER BLUE",
    "CYAN",
    "DARK GREY",
    "DARK GREEN",
    "DARK OLIVE GREEN",
    "DARK ORCHID",
    "DARK SLATE BLUE",
    "DARK SLATE GREY",
    "DARK TURQUOISE",
    "DIM GREY",
    "FIREBRICK",
    "FOREST GREEN",
    "TAN",
};

LatencyGraph::LatencyGraph(int pingInterval, wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "panel")
    , pingInterval_(pingInterval)
{
    wxASSERT(wxIsMainThread());
    // The paint handler covers every pixel; erasing first would only flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &LatencyGraph::onPaint, this);
    bindings_.bind(BUS_CONNECTION_LATENCY, &LatencyGraph::onLatencySample, this);
    bindings_.bind(BUS_CONNECTION_EVENT, &LatencyGraph::onConnectionEvent, this);
}

LatencyGraph::~LatencyGraph()
{
    // Keeps the bus from calling into a panel that is going away.
    bindings_.unbindAll();
}

void LatencyGraph::onLatencySample(wxThreadEvent& event)
{
    // Skipping lets the event travel on to other handlers, as a second graph may want the same
    // sample.
    event.Skip();
    const auto sample = Bus::payload<ConnectionLatencyStatisticPayload>(event);
    if (!sample)
        return;
    auto found = entries_.find(sample->connectionId);
    if (found == entries_.end()) {
        LatencyEntry entry;
        entry.name = sample->connectionName;
        entry.colourName = kColourNames[nextColourIndex];
        nextColourIndex = static_cast<std::uint8_t>((nextColourIndex + 1) % kColourCount);
        found = entries_.emplace(sample->connectionId, std::move(entry)).first;
    }
    auto& samples = found->second.samples;
    // Rotating left moves the oldest sample to the end, where the new one overwrites it. In a
    // series of three, 0, 5, 6 with a new 7 becomes 5, 6, 0 and then 5, 6, 7.
    std::rotate(samples.begin(), samples.begin() + 1, samples.end());
    samples.back() = sample->latency;
    Refresh();
}

void LatencyGraph::onConnectionEvent(wxThreadEvent& event)
{
    event.Skip();
    const auto connection = Bus::payload<ConnectionEvent>(event);
    // Only the connected bit counts: without it the series goes, whatever other bits are set.
    // Erasing a connection that has no series does nothing.
    if (!connection || (connection->state & ConnectionEvent::kStateConnected) != 0)
        return;
    // The colour counter stays where it is: a server that comes back is a
    // new series and gets the next colour.
    entries_.erase(connection->connectionId);
    Refresh();
}

void LatencyGraph::onPaint(wxPaintEvent&)
{
    // This DC needs the wxBG_STYLE_PAINT set in the constructor. What it really draws on depends
    // on the platform, so draw() takes a plain wxDC.
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

wxColour LatencyGraph::colourOf(const wxString& colourName) const
{
    return colourDatabase_.Find(colourName);
}

// Rounds down to whole tens and adds ten, so the top stays above the largest sample: 0.4 gives 10,
// 37.5 gives 40 and 40 gives 50. Zero means there is nothing to scale by.
unsigned LatencyGraph::scaleTop(float largestSample)
{
    if (largestSample == 0.0F)
        return 0;
    const auto whole = static_cast<unsigned>(largestSample);
    return 10 * (whole / 10) + 10;
}

void LatencyGraph::draw(wxDC& dc)
{
    const wxSize size = GetClientSize();
    Layout& at = layout_;
    at.width = size.GetWidth();
    at.height = size.GetHeight();

    // A memory bitmap may be larger than the panel; the panel's own area is
    // all that is ever touched.
    dc.SetClippingRegion(0, 0, at.width, at.height);
    dc.SetFont(GetFont());
    const wxBrush initialBrush = dc.GetBrush();
    const wxColour initialText = dc.GetTextForeground();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(0, 0, at.width, at.height);
    // The initial brush is put back so that the plot rectangle below is filled with it and not
    // with the panel's background.
    dc.SetBrush(initialBrush);

    float largest = 0.0F;
    for (const auto& [id, entry] : entries_)
        for (const float sample : entry.samples)
            largest = std::max(largest, sample);
    const unsigned top = scaleTop(largest);

    at.topLabelWidth = dc.GetTextExtent(wxString::Format("%ums", top)).GetWidth();
    at.legendWidth = 0;
    for (const auto& [id, entry] : entries_) {
        const int width
            = dc.GetTextExtent(wxString::Format("%s (%u)", entry.name, static_cast<unsigned>(id))).GetWidth();
        at.legendWidth = std::max(at.legendWidth, width);
    }
    const wxString title = translate("LATENCY_GRAPH_TITLE");
    const wxSize titleSize = dc.GetTextExtent(title);
    at.titleWidth = titleSize.GetWidth();
    at.titleHeight = titleSize.GetHeight();
    // A panel of 400 by 300 with a 30 pixel label, an 80 pixel legend and a 15 pixel title leaves
    // 270 by 235, hence steps of 9 and 23.5. The steps stay fractional so that rounding does not
    // add up across the plot.
    at.plotWidth = static_cast<float>(at.width - (at.topLabelWidth + at.legendWidth + kSideMargins));
    at.plotHeight = static_cast<float>(at.height - at.titleHeight - kVerticalMargins);
    at.columnStep = at.plotWidth / kColumnCount;
    at.rowStep = at.plotHeight / kRowCount;

    // Smaller than its margins there is no plot to draw, only the
    // background.
    if (at.plotWidth >= 1.0F && at.plotHeight >= 1.0F) {
        dc.SetPen(*wxBLACK_PEN);
        dc.SetTextForeground(initialText);
        dc.DrawText(title, (at.width - at.titleWidth) / 2, 5);
        // One pixel more than the plot each way (19 for 20, 49 for 50), because a rectangle's last
        // pixel lies at its start plus its size less one. The border thus falls on the plot's far
        // edges. It is filled, so the grid and lines must come after it.
        dc.DrawRectangle(at.left(), at.top(), at.width - at.topLabelWidth - at.legendWidth - 19,
            at.height - at.titleHeight - 49);
        drawGrid(dc, top);
        // Without a sample above zero there is no scale, and nothing to
        // plot or label.
        if (top != 0) {
            drawAxes(dc, top);
            drawSeries(dc, top);
        }
    }
    dc.DestroyClippingRegion();
}

void LatencyGraph::drawGrid(wxDC& dc, unsigned top) const
{
    const Layout& at = layout_;
    dc.SetPen(wxPen(kGridColour, 1, wxPENSTYLE_SOLID));
    dc.SetTextForeground(kFaintTextColour);
    for (int row = 1; row < kRowCount; ++row) {
        const float y = static_cast<float>(at.top()) + static_cast<float>(row) * at.rowStep;
        const int lineY = static_cast<int>(y);
        dc.DrawLine(at.topLabelWidth + 11, lineY, at.width - at.legendWidth - 11, lineY);
        if (top == 0)
            continue;
        // Counts down from the top: with 40, row 1 is labelled 36 and row 9 is labelled 4. As
        // scaleTop() returns multiples of ten, the labels are whole numbers.
        const float value
            = static_cast<float>(top) - static_cast<float>(row) * static_cast<float>(top) / 10.0F;
        const wxString label = wxString::Format("%u", static_cast<unsigned>(value));
        const wxSize labelSize = dc.GetTextExtent(label);
        dc.DrawText(label, at.topLabelWidth + 5 - labelSize.GetWidth(),
            static_cast<int>(y - static_cast<float>(labelSize.GetHeight()) * 0.5F));
    }
    for (int column = 1; column < kColumnCount; ++column) {
        const int x
            = static_cast<int>(static_cast<float>(at.left()) + static_cast<float>(column) * at.columnStep);
        dc.DrawLine(x, at.titleHeight + 11, x, at.height - 41);
    }
}

void LatencyGraph::drawAxes(wxDC& dc, unsigned top) const
{
    const Layout& at = layout_;
    const float halfTitle = static_cast<float>(at.titleHeight) * 0.5F;
    const int labelTop = at.bottom() + kTickLength;
    dc.SetPen(*wxBLACK_PEN);
    dc.SetTextForeground(*wxBLACK);

    // Both value labels sit by half the title's height: the title's font is
    // theirs.
    dc.DrawText("0ms", 5, static_cast<int>(static_cast<float>(at.bottom()) - halfTitle));
    dc.DrawLine(at.topLabelWidth + 5, at.bottom(), at.left(), at.bottom());
    dc.DrawLine(at.left(), at.bottom(), at.left(), labelTop);
    dc.DrawText(wxString::Format("%ums", top), 5, static_cast<int>(static_cast<float>(at.top()) - halfTitle));
    dc.DrawLine(at.topLabelWidth + 5, at.top(), at.left(), at.top());

    const wxString now = translate("LATENCY_NOW");
    // The mark belongs under the newest sample, in column 29, and not at the right edge: with a
    // step of 9 it is 261 pixels from the left side.
    const int nowX = static_cast<int>(static_cast<float>(at.left()) + (kColumnCount - 1) * at.columnStep);
    dc.DrawText(now, nowX - dc.GetTextExtent(now).GetWidth() / 2, labelTop);
    dc.DrawLine(nowX, at.bottom(), nowX, labelTop);

    const wxString ago = translate("LATENCY_NSEC_AGO");
    // The translated text must hold a placeholder for one int, as it is the format here and for
    // the middle label. An interval of 2 gives 60 at the left and 30 in the middle.
    dc.DrawText(wxString::Format(ago, kColumnCount * pingInterval_), at.left(), labelTop);

    dc.SetTextForeground(kFaintTextColour);
    const auto middleSeconds = static_cast<int>(static_cast<float>(pingInterval_ * kColumnCount) * 0.5F);
    const wxString middle = wxString::Format(ago, middleSeconds);
    const float middleWidth = static_cast<float>(dc.GetTextExtent(middle).GetWidth());
    dc.DrawText(middle,
        static_cast<int>(at.plotWidth * 0.5F + static_cast<float>(at.left()) - middleWidth * 0.5F), labelTop);
}

void LatencyGraph::drawSeries(wxDC& dc, unsigned top) const
{
    const Layout& at = layout_;
    const float scale = static_cast<float>(top);
    // Larger samples lie higher, so the scaled height is taken off the bottom. With a top of 40, a
    // plot height of 235 and a panel height of 300, a sample of 20 lands at 300 - 117 - 40 = 143.
    // The division needs a top above zero, which draw() checks before calling.
    auto yOf = [&](float sample) {
        return at.height - static_cast<int>(sample / scale * at.plotHeight) - kBottomMargin;
    };
    auto xOf = [&](int column) {
        return static_cast<int>(static_cast<float>(at.left()) + static_cast<float>(column) * at.columnStep);
    };
    int row = 0;
    for (const auto& [id, entry] : entries_) {
        const wxColour colour = colourOf(entry.colourName);
        dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
        dc.SetTextForeground(colour);
        // Legend rows are spaced by the title's height, the font's line.
        dc.DrawText(wxString::Format("%s (%u)", entry.name, static_cast<unsigned>(id)),
            at.width - at.legendWidth - 5, at.top() + row * at.titleHeight);
        // Each step joins two neighbouring samples, so a fresh series shows its legend row at once
        // but no line until its second sample arrives.
        for (int column = 0; column + 1 < kColumnCount; ++column) {
            const float from = entry.samples[static_cast<std::size_t>(column)];
            const float to = entry.samples[static_cast<std::size_t>(column) + 1];
            // A zero is a missing sample: the line breaks on both sides.
            if (from == 0.0F || to == 0.0F)
                continue;
            dc.DrawLine(xOf(column), yOf(from), xOf(column + 1), yOf(to));
        }
        ++row;
    }
}
