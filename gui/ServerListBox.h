#pragma once

#include <functional>

#include <wx/string.h>

class wxDialog;
class wxListBox;

// A dialog's list box showing a list the server keeps: one row per entry
// of the comma-separated text the server sends, and the selected row
// removed at the user's request. Each row keeps its entry as the server
// wrote it, because that text is how the server finds the entry again
// when it is removed. Main thread only, like the dialog.
class ServerListBox {
public:
    // Whether an entry is shown, and the row's text for it.
    using RowFormat = std::function<bool(const wxString& entry, wxString* row)>;
    // Sends the removal of one entry.
    using RemoveEntry = std::function<void(const wxString& entry)>;

    // Takes the dialog's "listBox"; a dialog without one is logged by its
    // name, and everything below is then a no-op.
    void find(wxDialog& dialog, const char* dialogName);
    [[nodiscard]] bool found() const { return listBox_ != nullptr; }
    [[nodiscard]] wxListBox* control() const { return listBox_; }

    // Replaces the rows with one per entry of the list. Adjacent commas
    // make an empty entry; a trailing one ends the list. Without a format
    // the row is the entry itself.
    void fill(const wxString& list, const RowFormat& format = {});
    // One more row, shown as the entry is written.
    void append(const wxString& entry);
    // The selected row: remove gets its entry, then the row goes at once,
    // without asking the server for its changed list. With nothing
    // selected the user is asked to select a row first and nothing is
    // sent.
    void removeSelected(const RemoveEntry& remove);

private:
    void append(const wxString& entry, const wxString& row);

    wxListBox* listBox_ = nullptr; // owned by the dialog
};
