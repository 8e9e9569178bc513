#pragma once

#include <array>

#include <wx/object.h>
#include <wx/string.h>

// The latency series of one server connection in a LatencyGraph: the last
// samples, oldest first, and how the series is labelled and coloured.
class LatencyEntry : public wxObject {
public:
    static constexpr std::size_t kSampleCount = 30;

    // The connection name of the first sample; a later rename of the server
    // does not relabel a line the user is already following.
    wxString name;
    // A name of the graph's colour table, fixed when the series starts.
    wxString colourName;
    // Milliseconds; the last is the newest. 0 stands for "no sample" and is
    // never drawn, so a fresh series starts empty.
    std::array<float, kSampleCount> samples {};
};
