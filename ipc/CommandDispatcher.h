#pragma once

#include <functional>
#include <vector>

#include <wx/string.h>

#include "ActionCommands.h"
#include "CommandContext.h"
#include "CommandTokenizer.h"
#include "ConfigurationCommands.h"
#include "QueryCommands.h"

class SyncClass;

// Runs one local-interface request on the main thread: cuts it into a
// command word and arguments, finds the command in the table, lets the
// interface server's access rule refuse it, runs it and returns the reply
// text ("OK", a text beginning "ERROR" or "FAILED", or what a query
// builds). Command words are matched whole and case-insensitively: "stop
// using" is "STOP USING", while "REVERSE,ON" is "REVERSE" with argument
// "ON".
class CommandDispatcher {
public:
    explicit CommandDispatcher(IPCServer& server, Application* application);

    CommandDispatcher(const CommandDispatcher&) = delete;
    CommandDispatcher& operator=(const CommandDispatcher&) = delete;

    [[nodiscard]] wxString dispatch(const wxString& request, SyncClass& sync);

    // The command words in the order they are compared.
    [[nodiscard]] std::vector<wxString> commandWords() const;

    // The shared state of the handlers, which the application completes
    // once its registry exists.
    CommandContext& context() { return context_; }

private:
    using Handler = std::function<wxString(const CommandTokenizer::Request&, SyncClass&)>;
    struct Command {
        const char* word;
        Handler run;
    };
    void buildTable();

    CommandContext context_;
    QueryCommands queries_;
    ActionCommands actions_;
    ConfigurationCommands configuration_;
    std::vector<Command> table_;
};
