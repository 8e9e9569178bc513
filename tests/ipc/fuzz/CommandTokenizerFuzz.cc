// Fuzz target: any bytes a local client sends are cut into a command and
// read as a device reference. Cutting must keep its own rules, and a
// reference that reads must print to a text that reads back to the same
// device.

#include <cstdint>
#include <cstdlib>

#include <wx/log.h>
#include <wx/string.h>

#include "CommandTokenizer.h"
#include "DeviceAddress.h"

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        wxLog::EnableLogging(false);
        return true;
    }();
    (void)quiet;

    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const CommandTokenizer::Request request = CommandTokenizer::parse(text);
    check(request.tokens.size() <= static_cast<std::size_t>(request.trimmed.Freq(',')) + 1);
    check(request.commandWord == CommandTokenizer::trim(request.commandWord));
    check(request.restAfterFirstComma.EndsWith(request.restAfterSecondComma));
    check(request.threeTokens == (request.tokens.size() >= 3));
    if (request.tokens.size() > 1)
        check(request.argument1 == request.tokens[1]);

    for (const wxString& candidate : { text, request.argument1 }) {
        const auto reference = DeviceAddress::parse(candidate, nullptr);
        if (!reference)
            continue;
        const auto again = DeviceAddress::parse(
            DeviceAddress::format(wxString(), reference->address, reference->connectionId), nullptr);
        check(again && again->address == reference->address);
    }
    return 0;
}
