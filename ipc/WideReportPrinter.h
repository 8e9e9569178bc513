#pragma once

#include <cstddef>

#include <tinyxml2.h>
#include <wx/string.h>

// Prints an XML document in tinyxml2's indented form straight into a
// toolkit string, for as long as the text is plain ASCII: then each byte is
// its character, and the client-state report (a kilobyte and more per
// device) needs neither the printer's own buffer nor a UTF-8 decoding pass
// into the string, nor their copies. The first byte above 127 stops the
// printing (ascii() turns false); the caller then prints the document the
// ordinary way and decodes it, which is what it always did.
class WideReportPrinter : public tinyxml2::XMLPrinter {
public:
    // out is cleared and takes the text; reserve is how many characters to
    // make room for at once.
    WideReportPrinter(wxString& out, std::size_t reserve);

    WideReportPrinter(const WideReportPrinter&) = delete;
    WideReportPrinter& operator=(const WideReportPrinter&) = delete;
    WideReportPrinter(WideReportPrinter&&) = delete;
    WideReportPrinter& operator=(WideReportPrinter&&) = delete;

    [[nodiscard]] bool ascii() const { return ascii_; }

protected:
    void Print(const char* format, ...) override;
    void Write(const char* data, std::size_t size) override;
    void Putc(char ch) override;

private:
    wxString& out_;
    bool ascii_ = true;
};
