// The latency graph drawn into a memory bitmap: its scale, its labels and
// the rows its series lie on, each computed here from the geometry the
// graph promises, and its series kept from the bus.

#include "LatencyGraph.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include "Bus.h"
#include "ConnectionEvent.h"
#include "ConnectionLatencyStatisticPayload.h"
#include "GuiLoopTest.h"
#include "Language.h"
#include "WindowedTestApp.h"

namespace {

// Wide and tall enough that the thirty columns and ten rows are many pixels apart. The tests probe
// a few pixels in from the frame and rely on not touching the first grid line there.
constexpr int kWidth = 640;
constexpr int kHeight = 420;
// The ping interval given to the graph, from which it labels the time axis: thirty columns at 3
// make the "90 sec ago" at the left edge and the "45 sec ago" in the middle.
constexpr int kInterval = 3;

// Where the graph puts things at its size, from the measures of its font.
struct Geometry {
    // The client size of the panel; the other measures are derived from it and from the text
    // extents.
    int width = 0;
    int height = 0;
    int topLabel = 0; // L
    int legend = 0; // G
    int titleWidth = 0;
    int titleHeight = 0; // T
    float plotWidth = 0;
    float plotHeight = 0;
    float columnStep = 0;
    float rowStep = 0;
    [[nodiscard]] int left() const { return topLabel + 10; }
    [[nodiscard]] int top() const { return titleHeight + 10; }
    [[nodiscard]] int bottom() const { return height - 40; }
    // Comes to left() + plotWidth, which is also width - legend - 10. The frame's right side so
    // ends 15 pixels short of the legend's widest text plus its margin, less the 5 that the legend
    // starts to its right: legend text begins at right() + 5.
    [[nodiscard]] int right() const { return left() + width - topLabel - legend - 19 - 1; }
    [[nodiscard]] int columnX(int column) const
    {
        // Column 0 lies on the frame's left side and column 29, the newest sample, one step short
        // of the right side. The fraction is cut off only after the sum, so a step such as 18.6
        // puts column 2 at left() + 37 and not at left() + 36.
        return static_cast<int>(static_cast<float>(left()) + static_cast<float>(column) * columnStep);
    }
    [[nodiscard]] int sampleY(float sample, unsigned top) const
    {
        // A sample of 0 lands on bottom() and one equal to the scale's top on top(). The offset is
        // cut to whole pixels before it is subtracted; subtracting first and cutting afterwards
        // could move the row by one pixel and miss the line. The top must not be 0, as it is the
        // divisor.
        return height - static_cast<int>(sample / static_cast<float>(top) * plotHeight) - 40;
    }
};

wxSize extentOf(const wxFont& font, const wxString& text)
{
    // A memory DC needs a bitmap selected before it can measure text; one pixel is enough, since
    // nothing is drawn.
    wxBitmap scratch(1, 1);
    wxMemoryDC dc(scratch);
    dc.SetFont(font);
    return dc.GetTextExtent(text);
}

// The top is the scale the caller expects, not one read from the graph, so a wrong scale in the
// graph shows up as misplaced pixels. Call it after settle(), because the legend's width comes
// from the series the graph holds at that moment.
Geometry geometryOf(const LatencyGraph& graph, unsigned top)
{
    Geometry at;
    const wxSize size = graph.GetClientSize();
    at.width = size.GetWidth();
    at.height = size.GetHeight();
    at.topLabel = extentOf(graph.GetFont(), wxString::Format("%ums", top)).GetWidth();
    // The widest name decides the legend's width for the whole graph, so adding or removing a
    // series can move the plot's right side and its columns. With no series the legend takes no
    // room.
    for (const auto& [id, entry] : graph.entries())
        at.legend = std::max(at.legend,
            extentOf(graph.GetFont(), wxString::Format("%s (%u)", entry.name, static_cast<unsigned>(id)))
                .GetWidth());
    const wxSize title = extentOf(graph.GetFont(), translate("LATENCY_GRAPH_TITLE"));
    at.titleWidth = title.GetWidth();
    at.titleHeight = title.GetHeight();
    // The same distance as right() - left(); the line below gives bottom() - top(). Both turn
    // negative when the panel is smaller than its margins.
    at.plotWidth = static_cast<float>(at.width - (at.topLabel + at.legend + 20));
    at.plotHeight = static_cast<float>(at.height - at.titleHeight - 50);
    at.columnStep = at.plotWidth / 30;
    at.rowStep = at.plotHeight / 10;
    return at;
}

bool sameColour(const wxImage& image, int x, int y, const wxColour& colour)
{
    return image.GetRed(x, y) == colour.Red() && image.GetGreen(x, y) == colour.Green()
        && image.GetBlue(x, y) == colour.Blue();
}

// Where two segments of a line meet, the smoothing of their ends lets the
// grid below shine through a little.
bool nearColour(const wxImage& image, int x, int y, const wxColour& colour)
{
    constexpr int kTolerance = 8;
    return std::abs(image.GetRed(x, y) - colour.Red()) <= kTolerance
        && std::abs(image.GetGreen(x, y) - colour.Green()) <= kTolerance
        && std::abs(image.GetBlue(x, y) - colour.Blue()) <= kTolerance;
}

int countColour(const wxImage& image, const wxRect& area, const wxColour& colour)
{
    int count = 0;
    // GetBottom() and GetRight() name the last row and column inside the rectangle, hence the
    // inclusive comparisons. The area must lie within the image.
    for (int y = area.GetTop(); y <= area.GetBottom(); ++y)
        for (int x = area.GetLeft(); x <= area.GetRight(); ++x)
            count += sameColour(image, x, y, colour) ? 1 : 0;
    return count;
}

class LatencyGraphTest : public GuiLoopTest {
protected:
    // The language is fixed before the graph is made because the tests compare English labels such
    // as "90 sec ago".
    void SetUp() override
    {
        GuiLoopTest::SetUp();
        setCurrentLanguage("EN-US");
        // Never shown: the graph draws at the size it is given.
        frame = new wxFrame(nullptr, wxID_ANY, "graph");
        graph = makeGraph();
    }

    // The size is set by hand since the frame is never laid out. The frame owns the result, so a
    // test that wants a second graph destroys the first and stores the new one in the member.
    LatencyGraph* makeGraph(int width = kWidth, int height = kHeight)
    {
        auto* made = new LatencyGraph(kInterval, frame);
        made->SetSize(0, 0, width, height);
        return made;
    }

    void TearDown() override
    {
        frame->Destroy();
        GuiLoopTest::TearDown();
    }

    // Bus posts are handled by the event loop, so a test calls this between posting and reading
    // entries() or rendering. A failed assertion here leaves only this function; the test itself
    // runs on.
    void settle()
    {
        ASSERT_TRUE(pumpUntil([] { return !WindowedTestApp::get().HasPendingEvents(); }));
    }

    static void sample(std::uint16_t id, float latency, const wxString& name = "server")
    {
        ConnectionLatencyStatisticPayload payload;
        payload.connectionId = id;
        payload.latency = latency;
        payload.connectionName = name;
        Bus::post(BUS_CONNECTION_LATENCY, payload);
    }

    static void disconnected(std::uint16_t id)
    {
        ConnectionEvent event;
        event.connectionId = id;
        event.state = ConnectionEvent::kStateClosed;
        Bus::post(BUS_CONNECTION_EVENT, event);
    }

    // The fill is what the canvas holds before the graph draws. With a canvas larger than the
    // panel and a fill the graph does not use, the pixels still in that colour are those the graph
    // left alone.
    wxImage render(LatencyGraph& which, wxSize canvas = wxDefaultSize, const wxColour& fill = *wxWHITE)
    {
        if (canvas == wxDefaultSize)
            canvas = which.GetClientSize();
        wxBitmap bitmap(canvas.GetWidth(), canvas.GetHeight(), 24);
        {
            // The inner block ends the DC and so releases the bitmap before it is converted to an
            // image.
            wxMemoryDC dc(bitmap);
            dc.SetBackground(wxBrush(fill));
            dc.Clear();
            which.draw(dc);
        }
        return bitmap.ConvertToImage();
    }

    // Whether the text is drawn at (x, y) exactly as the graph's font and
    // the colour draw it over the panel's background: every pixel of its
    // ink, where the text alone would differ from the background.
    bool showsText(const wxImage& image, const wxString& text, const wxColour& colour, int x, int y)
    {
        const wxSize size = extentOf(graph->GetFont(), text);
        wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(wxBrush(graph->GetBackgroundColour()));
            dc.Clear();
            dc.SetFont(graph->GetFont());
            dc.SetTextForeground(colour);
            dc.DrawText(text, 0, 0);
        }
        const wxImage wanted = bitmap.ConvertToImage();
        bool inked = false;
        for (int row = 0; row < size.GetHeight(); ++row) {
            for (int column = 0; column < size.GetWidth(); ++column) {
                const int px = x + column;
                const int py = y + row;
                // Blank pixels are held to the image's bounds too, so text that runs off the edge
                // fails even where it has no ink.
                if (px < 0 || py < 0 || px >= image.GetWidth() || py >= image.GetHeight())
                    return false;
                const wxColour expected(
                    wanted.GetRed(column, row), wanted.GetGreen(column, row), wanted.GetBlue(column, row));
                // Only the ink: a tick may end on the text's blank edge.
                if (expected == graph->GetBackgroundColour())
                    continue;
                if (!sameColour(image, px, py, expected))
                    return false;
                inked = true;
            }
        }
        // Without this an empty text, or one in the background's own colour, would pass with no
        // pixel compared.
        return inked;
    }

    wxFrame* frame = nullptr;
    LatencyGraph* graph = nullptr; // owned by the frame
};

struct ScaleRow {
    std::string name;
    float largest;
    unsigned top;
};

class LatencyGraphScaleTest : public LatencyGraphTest, public ::testing::WithParamInterface<ScaleRow> { };

TEST_P(LatencyGraphScaleTest, labelsTheValueAxisInTenthsOfTheNextTenAbove)
{
    const ScaleRow& row = GetParam();
    EXPECT_EQ(LatencyGraph::scaleTop(row.largest), row.top);
    // Half the value goes first, so that the scale has to follow the largest sample of the series:
    // for 25.3 the samples are 12.65 and 25.3 and the top is 30.
    sample(1, row.largest / 2);
    sample(1, row.largest);
    settle();

    const wxImage image = render(*graph);
    const Geometry at = geometryOf(*graph, row.top);
    // The label is centred on the frame's top side: with a title 16 high, top() is 26 and the text
    // starts at 26 - 8 = 18. The "0ms" below is centred on the bottom side in the same way.
    EXPECT_TRUE(showsText(image, wxString::Format("%ums", row.top), *wxBLACK, 5,
        static_cast<int>(static_cast<float>(at.top()) - static_cast<float>(at.titleHeight) * 0.5F)));
    EXPECT_TRUE(showsText(image, "0ms", *wxBLACK, 5,
        static_cast<int>(static_cast<float>(at.bottom()) - static_cast<float>(at.titleHeight) * 0.5F)));
    for (int line = 1; line <= 9; ++line) {
        // Multiplying before dividing keeps the tenths whole. A top of 30 gives 27, 24 and so on
        // down to 3; a top of 10 gives 9 down to 1.
        const unsigned value = row.top - static_cast<unsigned>(line) * row.top / 10;
        const wxString label = wxString::Format("%u", value);
        const wxSize size = extentOf(graph->GetFont(), label);
        const float y = static_cast<float>(at.top()) + static_cast<float>(line) * at.rowStep;
        // The inner labels are aligned to the right and end 5 pixels short of the frame, whatever
        // their width.
        EXPECT_TRUE(showsText(image, label, wxColour(200, 200, 200), at.topLabel + 5 - size.GetWidth(),
            static_cast<int>(y - static_cast<float>(size.GetHeight()) * 0.5F)))
            << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, LatencyGraphScaleTest,
    ::testing::Values(ScaleRow { .name = "fractionTakesTheNextTen", .largest = 25.3F, .top = 30 },
        ScaleRow { .name = "aWholeTenGoesUpOne", .largest = 30.0F, .top = 40 },
        ScaleRow { .name = "belowOneIsTen", .largest = 0.5F, .top = 10 }),
    [](const ::testing::TestParamInfo<ScaleRow>& info) { return info.param.name; });

TEST_F(LatencyGraphTest, withoutSamplesShowsTitleFrameAndGridOnly)
{
    // The order matters, as both rounds use one graph: the empty case has to come before the
    // sample of the second round adds a series that stays.
    for (const bool zeroSeries : { false, true }) {
        SCOPED_TRACE(zeroSeries ? "a series of zeros" : "no series");
        if (zeroSeries) {
            sample(4, 0.0F, "idle");
            settle();
            ASSERT_EQ(graph->entries().size(), 1u);
        }
        const wxImage image = render(*graph);
        // Nothing above zero has been measured, so the scale's top is 0 and the left margin is
        // that of "0ms". In the second round the width of "idle (4)" still narrows the plot,
        // although no legend may be drawn in that space.
        const Geometry at = geometryOf(*graph, 0);
        const wxColour background = graph->GetBackgroundColour();

        EXPECT_TRUE(
            showsText(image, translate("LATENCY_GRAPH_TITLE"), *wxBLACK, (at.width - at.titleWidth) / 2, 5));
        // The frame's four sides (its corners are smoothed).
        EXPECT_TRUE(sameColour(image, at.left() + 5, at.top(), *wxBLACK));
        EXPECT_TRUE(sameColour(image, at.left(), at.top() + 5, *wxBLACK));
        EXPECT_TRUE(sameColour(image, at.right() - 5, at.bottom(), *wxBLACK));
        EXPECT_TRUE(sameColour(image, at.right(), at.bottom() - 5, *wxBLACK));
        // Nine grid rows and twenty-nine grid columns inside the frame.
        int gridRows = 0;
        // Three pixels in from the left side, before the first grid column, a walk downwards
        // crosses only the horizontal lines. Of the ten steps the outermost lines belong to the
        // frame, which leaves nine; the thirty columns leave twenty-nine likewise.
        for (int y = at.top() + 1; y < at.bottom(); ++y)
            gridRows += sameColour(image, at.left() + 3, y, wxColour(240, 240, 240)) ? 1 : 0;
        EXPECT_EQ(gridRows, 9);
        int gridColumns = 0;
        for (int x = at.left() + 1; x < at.right(); ++x)
            gridColumns += sameColour(image, x, at.top() + 3, wxColour(240, 240, 240)) ? 1 : 0;
        EXPECT_EQ(gridColumns, 29);

        // Left of the frame, below it and right of it: nothing but the
        // background (no value labels, no time labels, no legend).
        const wxRect left(0, at.titleHeight + 5, at.left(), at.height - at.titleHeight - 5);
        const wxRect below(0, at.height - 38, at.width, 38);
        const wxRect right(
            at.right() + 1, at.titleHeight + 5, at.width - at.right() - 1, at.height - at.titleHeight - 5);
        for (const wxRect& area : { left, below, right })
            EXPECT_EQ(countColour(image, area, background), area.GetWidth() * area.GetHeight())
                << area.x << "," << area.y << " " << area.width << "x" << area.height;
    }
}

TEST_F(LatencyGraphTest, aZeroSampleBreaksTheLineOnBothSides)
{
    // The newest sample sits in column 29, so these five fill columns 25 to 29 with the zero in
    // column 27. The scale's top is 20, which puts a latency of 10 halfway up.
    for (const float latency : { 10.0F, 10.0F, 0.0F, 10.0F, 10.0F })
        sample(2, latency);
    settle();
    const LatencyEntry& entry = graph->entries().at(2);
    const wxColour colour = graph->colourOf(entry.colourName);
    const wxImage image = render(*graph);
    const Geometry at = geometryOf(*graph, 20);
    const int y = at.sampleY(10.0F, 20);
    // Looks at the middle of a segment, away from the smoothed joints at its ends. Segments 25 and
    // 28 join two tens; 26 and 27 touch the zero.
    auto drawnBetween = [&](int column) {
        return sameColour(image, (at.columnX(column) + at.columnX(column + 1)) / 2, y, colour);
    };
    EXPECT_TRUE(drawnBetween(25));
    EXPECT_FALSE(drawnBetween(26));
    EXPECT_FALSE(drawnBetween(27));
    EXPECT_TRUE(drawnBetween(28));
}

TEST_F(LatencyGraphTest, theThirtyFirstSampleShiftsAndTheNewestLiesOnTheNowTick)
{
    // Thirty-one samples go in and thirty are kept: the 1 drops out, 2 becomes the first, 29
    // stands at index 27 and the two 30s at 28 and 29. The repeated 30 makes the last segment
    // level, so it can be followed along one row.
    for (int value = 1; value <= 29; ++value)
        sample(3, static_cast<float>(value));
    sample(3, 30.0F);
    sample(3, 30.0F);
    settle();
    const LatencyEntry& entry = graph->entries().at(3);
    EXPECT_EQ(entry.samples.front(), 2.0F);
    EXPECT_EQ(entry.samples[28], 30.0F);
    EXPECT_EQ(entry.samples.back(), 30.0F);

    const wxImage image = render(*graph);
    const Geometry at = geometryOf(*graph, 40);
    const wxColour colour = graph->colourOf(entry.colourName);
    // With a title 16 high the plot is 354 high, three quarters of it is cut to 265, and the row
    // is 420 - 265 - 40 = 115. That is well below the single legend line at the top, so the scan
    // over the full width meets the series alone.
    const int y = at.sampleY(30.0F, 40);
    const int now = at.columnX(29);
    int rightmost = -1;
    for (int x = 0; x < at.width; ++x)
        if (sameColour(image, x, y, colour))
            rightmost = x;
    // The end pixel of a line may or may not be painted, so one pixel of slack is left. If the
    // colour is not found at all, the -1 fails here.
    EXPECT_GE(rightmost, now - 1);
    EXPECT_LE(rightmost, now);
    const wxString nowLabel = translate("LATENCY_NOW");
    EXPECT_TRUE(showsText(image, nowLabel, *wxBLACK,
        now - extentOf(graph->GetFont(), nowLabel).GetWidth() / 2, at.bottom() + 5));
}

TEST_F(LatencyGraphTest, labelsTheTimeAxisFromThePingInterval)
{
    sample(1, 12.0F);
    settle();
    const wxImage image = render(*graph);
    const Geometry at = geometryOf(*graph, 20);
    EXPECT_TRUE(showsText(image, "90 sec ago", *wxBLACK, at.left(), at.bottom() + 5));
    // The middle label is centred on half the plot's width, while the one for the oldest time
    // starts at the frame's left side.
    const float width = static_cast<float>(extentOf(graph->GetFont(), "45 sec ago").GetWidth());
    EXPECT_TRUE(showsText(image, "45 sec ago", wxColour(200, 200, 200),
        static_cast<int>(at.plotWidth * 0.5F + static_cast<float>(at.left()) - width * 0.5F),
        at.bottom() + 5));
}

TEST_F(LatencyGraphTest, everySeriesColourNameResolves)
{
    // The other tests compare pixels against colourOf(), which means nothing for a colour that is
    // not valid.
    for (const char* name : LatencyGraph::kColourNames)
        EXPECT_TRUE(graph->colourOf(name).IsOk()) << name;
}

TEST_F(LatencyGraphTest, seriesLieOnTheirRowsInTheirColoursUntilDisconnected)
{
    const std::array<float, 3> latencies { 10.0F, 20.0F, 30.0F };
    // Thirty rounds fill each series from column 0 to column 29, so its line can be checked
    // without gaps from the left side to the newest sample. With a top of 40 the lines lie at a
    // quarter, half and three quarters of the height.
    for (int round = 0; round < 30; ++round)
        for (std::uint16_t id = 1; id <= 3; ++id)
            sample(id, latencies[id - 1U], wxString::Format("server %u", id));
    settle();
    ASSERT_EQ(graph->entries().size(), 3u);

    const wxImage image = render(*graph);
    const Geometry at = geometryOf(*graph, 40);
    std::vector<wxColour> colours;
    int row = 0;
    // The order of entries() is also the order of the legend's lines, one titleHeight apart. The
    // colours are collected in that order, and the checks after the disconnection count on
    // connection 2 being the second.
    for (const auto& [id, entry] : graph->entries()) {
        SCOPED_TRACE(entry.name.utf8_string());
        const wxColour colour = graph->colourOf(entry.colourName);
        colours.push_back(colour);
        const int y = at.sampleY(latencies[id - 1U], 40);
        for (int x = at.left() + 1; x < at.columnX(29); ++x)
            ASSERT_TRUE(nearColour(image, x, y, colour)) << x << "," << y;
        EXPECT_TRUE(showsText(image, wxString::Format("%s (%u)", entry.name, static_cast<unsigned>(id)),
            colour, at.width - at.legend - 5, at.top() + row * at.titleHeight));
        ++row;
    }

    disconnected(2);
    settle();
    ASSERT_EQ(graph->entries().count(2), 0u);
    const wxImage after = render(*graph);
    // Measured again because the legend may have changed with the series. The top stays 40, since
    // connection 3 still holds samples of 30.
    const Geometry now = geometryOf(*graph, 40);
    // The inside of the frame only: the legend lies outside, so its coloured text cannot stand in
    // for a line.
    const wxRect plot(
        now.left() + 1, now.top() + 1, now.right() - now.left() - 1, now.bottom() - now.top() - 1);
    EXPECT_EQ(countColour(after, plot, colours[1]), 0);
    EXPECT_GT(countColour(after, plot, colours[0]), 0);
    EXPECT_GT(countColour(after, plot, colours[2]), 0);
}

TEST_F(LatencyGraphTest, aConnectedEventKeepsTheSeriesAndAnUnknownOneOnlyRepaints)
{
    sample(5, 8.0F);
    settle();
    ConnectionEvent connected;
    connected.connectionId = 5;
    // State flags without the closed one, so the series of connection 5 must survive. Connection
    // 77 never sent a sample, and its closing must leave the others as they are.
    connected.state = ConnectionEvent::kStateConnected | ConnectionEvent::kStateHelloHandled;
    Bus::post(BUS_CONNECTION_EVENT, connected);
    disconnected(77);
    settle();
    EXPECT_EQ(graph->entries().count(5), 1u);
}

TEST_F(LatencyGraphTest, theColourCycleContinuesAcrossGraphs)
{
    sample(1, 5.0F);
    settle();
    // Earlier tests in the same process may have moved the cycle on, so the test compares names
    // with this one and expects no particular colour.
    const wxString first = graph->entries().at(1).colourName;
    graph->Destroy();
    graph = makeGraph();
    // Nineteen more new series, in another graph: the twenty-first of the
    // process comes round to the first colour again.
    for (std::uint16_t id = 2; id <= 20; ++id)
        sample(id, 5.0F);
    sample(21, 5.0F);
    settle();
    ASSERT_EQ(graph->entries().size(), 20u);
    EXPECT_NE(graph->entries().at(20).colourName, first);
    EXPECT_EQ(graph->entries().at(21).colourName, first);
    // A connection that comes back is a new series with the next colour,
    // not its old one.
    disconnected(21);
    // Posted straight after the disconnection with no settle() between, so the two must be handled
    // in the order they were posted. This is the twenty-second series, whose colour is that of the
    // second, connection 2.
    sample(21, 5.0F);
    settle();
    EXPECT_EQ(graph->entries().at(21).colourName, graph->entries().at(2).colourName);
}

TEST_F(LatencyGraphTest, aPanelSmallerThanItsMarginsDrawsNothingOutsideItself)
{
    sample(1, 12.0F, "a server with a long name");
    settle();
    // The first size is too small in both directions, the second in height and the third in width,
    // so the plot's computed width or height can come out negative.
    for (const wxSize size : { wxSize(30, 20), wxSize(200, 40), wxSize(60, 300) }) {
        SCOPED_TRACE(wxString::Format("%dx%d", size.x, size.y).utf8_string());
        graph->SetSize(0, 0, size.x, size.y);
        const wxColour marker(255, 0, 255);
        const wxImage image = render(*graph, wxSize(400, 400), marker);
        const int all = countColour(image, wxRect(0, 0, 400, 400), marker);
        // The equality works both ways: a pixel painted outside the panel lowers the count, and
        // one left unpainted inside raises it. For 30 by 20 it is 160000 - 600 = 159400.
        EXPECT_EQ(all, 400 * 400 - size.x * size.y);
    }
}

} // namespace
