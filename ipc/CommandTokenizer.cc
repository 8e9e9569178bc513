#include "CommandTokenizer.h"

namespace {

wxString afterFirstComma(const wxString& text)
{
    const std::size_t comma = text.find(',');
    return comma == wxString::npos ? wxString() : text.substr(comma + 1);
}

} // namespace

bool CommandTokenizer::isBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

wxString CommandTokenizer::trim(const wxString& text)
{
    std::size_t begin = 0;
    std::size_t end = text.length();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<wxString> CommandTokenizer::split(const wxString& text)
{
    std::size_t end = text.length();
    while (end > 0 && text[end - 1] == ',')
        --end;
    std::vector<wxString> tokens;
    if (end == 0)
        return tokens;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == wxString::npos || comma >= end) {
            tokens.push_back(text.substr(start, end - start));
            return tokens;
        }
        tokens.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

CommandTokenizer::Request CommandTokenizer::parse(const wxString& request)
{
    Request parsed;
    parsed.request = request;
    parsed.trimmed = trim(request);
    parsed.tokens = split(parsed.trimmed);
    const auto token = [&](std::size_t index) {
        return index < parsed.tokens.size() ? parsed.tokens[index] : wxString();
    };
    parsed.commandWord = trim(token(0)).Upper();
    parsed.argument1 = token(1);
    parsed.argument2 = token(2);
    parsed.argument3 = token(3);
    parsed.threeTokens = parsed.tokens.size() >= 3;
    parsed.restAfterFirstComma = afterFirstComma(parsed.trimmed);
    parsed.restAfterSecondComma = afterFirstComma(parsed.restAfterFirstComma);
    return parsed;
}
