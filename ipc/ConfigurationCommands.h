#pragma once

#include <wx/string.h>

#include "CommandTokenizer.h"

struct CommandContext;

// The commands through which another process uses this process's
// configuration and status: the windowed front end of a service has no
// configuration file of its own and sends each of its reads and writes
// here. Values travel as text: a truth value is true exactly for "TRUE" or
// "1", an integer is the text's leading number as the C library reads it.
class ConfigurationCommands {
public:
    explicit ConfigurationCommands(CommandContext& context);

    [[nodiscard]] wxString cmdConfigWriteString(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdConfigWriteBool(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdConfigWriteInt(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdConfigReadString(const CommandTokenizer::Request& request);
    // "CONFIG_READ_LONG" and "CONFIG_READ_INT" alike.
    [[nodiscard]] wxString cmdConfigReadLong(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdConfigReadBool(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdConnectionIp(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdSSLPeerInfo(const CommandTokenizer::Request& request);
    [[nodiscard]] wxString cmdDeleteConfigOnExit();
    [[nodiscard]] wxString cmdHasCmdLineArg(const CommandTokenizer::Request& request);

    [[nodiscard]] static bool truthValue(const wxString& text);

private:
    CommandContext& context_;
};
