#pragma once

#include <cstdint>

#include <wx/string.h>

class wxCommandEvent;
class wxDialog;
class wxListCtrl;
class wxWindow;

// The message list: the one window that collects, a line each, the
// messages that may come in bursts without the user asking (texts from a
// server, failures of automatic actions), where a modal box each would
// stack up. Made from the resource "ListMsgBox" as a child of the main
// frame when the first message comes. The first message after that, or
// after the OK button emptied it, shows and raises it; later ones only add
// lines, so a burst does not keep pulling the window to the front. The OK
// button, its only way out, empties and hides it.
//
// Main thread only.
class MessageList {
public:
    // The images of the lines, by index.
    static constexpr int kErrorImage = 0;
    static constexpr int kWarningImage = 1;
    static constexpr int kInformationImage = 2;

    // Loads and prepares the window, hidden.
    explicit MessageList(wxWindow* parent);
    // Destroys the window; its parent must still exist.
    ~MessageList();

    MessageList(const MessageList&) = delete;
    MessageList& operator=(const MessageList&) = delete;
    MessageList(MessageList&&) = delete;
    MessageList& operator=(MessageList&&) = delete;

    // Adds the message as the last line; shows and raises the window when
    // it is hidden. The style is the toolkit's message-box style, whose
    // icon bits choose the line's image.
    void add(const wxString& message, std::int64_t style);

    // The image of a line by the message-box style: the error image when
    // the error bit is set, whatever else is, then the warning image, the
    // information image for everything else.
    [[nodiscard]] static int imageFor(std::int64_t style);

    // Null when the resource could not be loaded.
    [[nodiscard]] wxDialog* dialog() const { return dialog_; }

    void onListMsgBoxOk(wxCommandEvent& event);

private:
    wxDialog* dialog_ = nullptr; // a child of the parent, destroyed by this object
    wxListCtrl* list_ = nullptr; // a child of dialog_
    // The index of the next line.
    long count_ = 0;
    // The next message must show and raise the window.
    bool showPending_ = true;
};
