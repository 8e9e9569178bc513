#include "ClipboardChangeCounter.h"

#include <optional>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/timer.h>

#include "Pasteboard.h"

namespace {

// The text on the clipboard; nothing when it holds none or cannot be
// opened (another program holds it for a moment: the next look sees it).
std::optional<wxString> clipboardText()
{
    // This program has it open (a copy or a read that waits for the desktop
    // and runs the loop meanwhile): opening it again would fail, and the
    // lock's end would close it under its user.
    if (wxTheClipboard->IsOpened())
        return std::nullopt;
    wxClipboardLocker locker;
    if (!locker || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT))
        return std::nullopt;
    wxTextDataObject text;
    if (!wxTheClipboard->GetData(text))
        return std::nullopt;
    return text.GetText();
}

} // namespace

class ClipboardChangeCounter::Poller : public wxEvtHandler {
public:
    Poller()
        : timer_(this)
        , seen_(clipboardText())
    {
        Bind(wxEVT_TIMER, &Poller::handleTimer, this);
        timer_.Start(static_cast<int>(kPollInterval.count()));
    }

    ~Poller() override { timer_.Stop(); }

    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    Poller(Poller&&) = delete;
    Poller& operator=(Poller&&) = delete;

private:
    void handleTimer(wxTimerEvent&)
    {
        std::optional<wxString> now = clipboardText();
        if (now && now != seen_)
            Pasteboard::instance().noteChange();
        // Emptied or unreadable counts as no change, so that a busy
        // clipboard does not count its text twice when it comes back.
        if (now)
            seen_ = std::move(now);
    }

    wxTimer timer_;
    std::optional<wxString> seen_;
};

ClipboardChangeCounter::ClipboardChangeCounter() = default;

ClipboardChangeCounter::~ClipboardChangeCounter()
{
    stop();
}

bool ClipboardChangeCounter::start()
{
    wxASSERT(wxIsMainThread());
    if (poller_)
        return true;
    // A console application object means no display and no clipboard.
    const wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || !app->IsGUI())
        return false;
    poller_ = std::make_unique<Poller>();
    return true;
}

void ClipboardChangeCounter::stop()
{
    poller_.reset();
}

bool ClipboardChangeCounter::running() const
{
    return poller_ != nullptr;
}
