#pragma once

#include <array>
#include <cstdint>
#include <map>

#include <wx/colour.h>
#include <wx/gdicmn.h> // for wxColourDatabase
#include <wx/panel.h>

#include "BusBindings.h"
#include "LatencyEntry.h"

class wxDC;

// A panel that plots the ping time of every connected server over its last
// samples: one coloured line per connection, a millisecond axis, a time
// axis and a legend. It listens on the bus by itself: each latency sample
// adds a point to its connection's series, and a connection that is no
// longer connected loses its series. Main thread only.
class LatencyGraph : public wxPanel {
public:
    static constexpr std::size_t kColourCount = 20;
    // The series colours, by name in the graph's own colour table, in the
    // order new series take them.
    static const std::array<const char*, kColourCount> kColourNames;

    // pingInterval: seconds between two samples of one connection, for the
    // time-axis labels only.
    LatencyGraph(int pingInterval, wxWindow* parent);
    ~LatencyGraph() override;

    LatencyGraph(const LatencyGraph&) = delete;
    LatencyGraph& operator=(const LatencyGraph&) = delete;
    LatencyGraph(LatencyGraph&&) = delete;
    LatencyGraph& operator=(LatencyGraph&&) = delete;

    void onLatencySample(wxThreadEvent& event);
    void onConnectionEvent(wxThreadEvent& event);
    void onPaint(wxPaintEvent& event);

    // Draws the whole panel, at its client size, on any context: the paint
    // handler's buffered one or a memory bitmap. Nothing is drawn outside
    // the client area.
    void draw(wxDC& dc);

    // The series, ascending by connection id: the legend and drawing order.
    [[nodiscard]] const std::map<std::uint16_t, LatencyEntry>& entries() const { return entries_; }
    // A colour name of the table as the graph paints it.
    [[nodiscard]] wxColour colourOf(const wxString& colourName) const;
    // The top of the value axis for the largest sample: the next multiple
    // of ten above it, 0 when there is none.
    [[nodiscard]] static unsigned scaleTop(float largestSample);

private:
    void drawGrid(wxDC& dc, unsigned top) const;
    void drawAxes(wxDC& dc, unsigned top) const;
    void drawSeries(wxDC& dc, unsigned top) const;

    // The measures of one drawing, taken at its start.
    struct Layout {
        int width = 0; // W
        int height = 0; // H
        int topLabelWidth = 0; // L
        int legendWidth = 0; // G
        int titleWidth = 0;
        int titleHeight = 0; // T
        float plotWidth = 0; // PW
        float plotHeight = 0; // PH
        float columnStep = 0;
        float rowStep = 0;
        [[nodiscard]] int left() const { return topLabelWidth + 10; }
        [[nodiscard]] int top() const { return titleHeight + 10; }
        [[nodiscard]] int bottom() const { return height - 40; }
    };

    const int pingInterval_;
    wxColourDatabase colourDatabase_;
    std::map<std::uint16_t, LatencyEntry> entries_;
    Layout layout_;
    BusBindings bindings_;
};
