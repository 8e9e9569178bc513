#include "WideReportPrinter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

WideReportPrinter::WideReportPrinter(wxString& out, std::size_t reserve)
    : tinyxml2::XMLPrinter(nullptr, false)
    , out_(out)
{
    out_.clear();
    out_.reserve(reserve);
}

void WideReportPrinter::Print(const char* format, ...)
{
    // The report's elements never come here (only numbers pushed as text,
    // comments and declarations do); kept exact all the same.
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length > 0) {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        Write(text.data(), static_cast<std::size_t>(length));
    }
    va_end(arguments);
}

void WideReportPrinter::Write(const char* data, std::size_t size)
{
    if (!ascii_)
        return;
    // Widened in slices through a small buffer, so the string grows by
    // appends into the room reserved for it.
    constexpr std::size_t kSlice = 256;
    wchar_t wide[kSlice];
    for (std::size_t done = 0; done < size;) {
        const std::size_t count = size - done < kSlice ? size - done : kSlice;
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(data[done + i]);
            if (byte >= 0x80) {
                ascii_ = false;
                return;
            }
            wide[i] = static_cast<wchar_t>(byte);
        }
        out_.append(wide, count);
        done += count;
    }
}

void WideReportPrinter::Putc(char ch)
{
    Write(&ch, 1);
}
