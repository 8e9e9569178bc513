#include "ConfigurationCommands.h"

#include <algorithm> // for std::clamp
#include <limits>

#include "Application.h"
#include "CommandContext.h"
#include "TextRules.h"

namespace {

constexpr const char* kOK = "OK";
constexpr const char* kNoApplication = "ERROR: No configuration";

std::int32_t integer32(const wxString& text)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(leadingInteger(text),
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

ConfigurationCommands::ConfigurationCommands(CommandContext& context)
    : context_(context)
{
}

bool ConfigurationCommands::truthValue(const wxString& text)
{
    return text == "TRUE" || text == "1";
}

wxString ConfigurationCommands::cmdConfigWriteString(const CommandTokenizer::Request& request)
{
    if (!context_.application)
        return kNoApplication;
    // The value is everything after the key, so it may hold commas.
    context_.application->configWriteString(request.argument1, request.restAfterSecondComma);
    return kOK;
}

wxString ConfigurationCommands::cmdConfigWriteBool(const CommandTokenizer::Request& request)
{
    if (!context_.application)
        return kNoApplication;
    context_.application->configWriteBool(request.argument1, truthValue(request.argument2));
    return kOK;
}

wxString ConfigurationCommands::cmdConfigWriteInt(const CommandTokenizer::Request& request)
{
    if (!context_.application)
        return kNoApplication;
    context_.application->configWriteInt(
        request.argument1, integer32(request.argument2), truthValue(request.argument3));
    return kOK;
}

wxString ConfigurationCommands::cmdConfigReadString(const CommandTokenizer::Request& request)
{
    const wxString defaultValue = request.threeTokens ? request.restAfterSecondComma : wxString();
    if (!context_.application)
        return defaultValue;
    return context_.application->configReadString(request.argument1, defaultValue);
}

wxString ConfigurationCommands::cmdConfigReadLong(const CommandTokenizer::Request& request)
{
    const std::int64_t defaultValue = leadingInteger(request.argument2);
    const std::int64_t value
        = context_.application ? context_.application->configReadLong(request.argument1, defaultValue) : defaultValue;
    return wxString::Format("%lld", static_cast<long long>(value));
}

wxString ConfigurationCommands::cmdConfigReadBool(const CommandTokenizer::Request& request)
{
    return context_.readBool(request.argument1, truthValue(request.argument2)) ? "TRUE" : "FALSE";
}

wxString ConfigurationCommands::cmdConnectionIp(const CommandTokenizer::Request& request)
{
    const auto connectionId = static_cast<std::uint16_t>(leadingInteger(request.argument1));
    return context_.application ? context_.application->getConnectionIpAsString(connectionId) : wxString();
}

wxString ConfigurationCommands::cmdSSLPeerInfo(const CommandTokenizer::Request& request)
{
    const auto connectionId = static_cast<std::uint16_t>(leadingInteger(request.argument1));
    return context_.application ? context_.application->getSSLPeerInfoString(connectionId) : wxString();
}

wxString ConfigurationCommands::cmdDeleteConfigOnExit()
{
    if (!context_.application)
        return kNoApplication;
    context_.application->deleteConfigurationOnExit = true;
    return kOK;
}

wxString ConfigurationCommands::cmdHasCmdLineArg(const CommandTokenizer::Request& request)
{
    return context_.application && context_.application->hasCmdLineArg(request.argument1) ? "TRUE" : "FALSE";
}
