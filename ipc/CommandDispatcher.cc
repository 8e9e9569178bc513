#include "CommandDispatcher.h"

#include <wx/thread.h> // for wxIsMainThread

#include "EventCommand.h"
#include "IPCServer.h"
#include "SyncClass.h"

using Request = CommandTokenizer::Request;

namespace {

// The most of an unknown request quoted back: enough to recognise a typing
// mistake, while a request of megabytes is not sent back whole.
constexpr std::size_t kQuotedRequestLength = 64;

wxString quoted(const wxString& request)
{
    if (request.length() <= kQuotedRequestLength)
        return request;
    return request.Left(kQuotedRequestLength) + "...";
}

} // namespace

CommandDispatcher::CommandDispatcher(IPCServer& server, Application* application)
    : context_(server, application)
    , queries_(context_)
    , actions_(context_)
    , configuration_(context_)
{
    buildTable();
}

void CommandDispatcher::buildTable()
{
    auto& q = queries_;
    auto& a = actions_;
    auto& c = configuration_;
    table_ = {
        { "USE", [&a](const Request& r, SyncClass& s) { return a.cmdUse(r.argument1, r.argument2, s); } },
        { "EXIT", [&a](const Request&, SyncClass&) { return a.cmdExit(); } },
        { "STOP USING", [&a](const Request& r, SyncClass& s) { return a.cmdStopUsing(r.argument1, s); } },
        { "STOP USING ALL", [&a](const Request& r, SyncClass&) { return a.cmdStopUsingAll(r.argument1); } },
        { "STOP USING ALL LOCAL", [&a](const Request&, SyncClass&) { return a.cmdStopUsingAllLocal(); } },
        { "DEVICE RENAME",
            [&a](const Request& r, SyncClass&) { return a.cmdDeviceRename(r.argument1, r.argument2); } },
        { "DEVICE INFO", [&q](const Request& r, SyncClass&) { return q.cmdDeviceInfo(r.argument1); } },
        { "LIST", [&q](const Request&, SyncClass&) { return q.cmdList(); } },
        { "GET CLIENT STATE",
            [this, &q](const Request&, SyncClass& s) { return q.cmdClientState(context_.server.mayReadSecrets(s.peer)); } },
        { "HELP", [&q](const Request&, SyncClass&) { return q.cmdHelp(); } },
        { "IS SERVICE", [&q](const Request&, SyncClass&) { return q.cmdIsService(); } },
        { "SHOW", [&a](const Request&, SyncClass&) { return a.cmdShow(); } },
        { "AUTOFIND", [&a](const Request&, SyncClass&) { return a.cmdAutoFind(); } },
        { "CLEAR LOG", [&a](const Request&, SyncClass&) { return a.cmdClearLog(); } },
        { "REVERSE", [&a](const Request&, SyncClass&) { return a.cmdReverse(""); } },
        { "REVERSE ON", [&a](const Request&, SyncClass&) { return a.cmdReverse("ON"); } },
        { "REVERSE OFF", [&a](const Request&, SyncClass&) { return a.cmdReverse("OFF"); } },
        { "SSLREVERSE", [&a](const Request&, SyncClass&) { return a.cmdSSLReverse(""); } },
        { "SSLREVERSE ON", [&a](const Request&, SyncClass&) { return a.cmdSSLReverse("ON"); } },
        { "SSLREVERSE OFF", [&a](const Request&, SyncClass&) { return a.cmdSSLReverse("OFF"); } },
        { "GET LOG PATH", [&q](const Request&, SyncClass&) { return q.cmdLogPath(); } },
        { "CUSTOM COMMAND", [&a](const Request& r, SyncClass&) { return a.cmdCustomCommand(r.request); } },
        { "AUTO USE ALL", [&a](const Request&, SyncClass&) { return a.cmdAutoUseAll(); } },
        { "AUTO USE HUB", [&a](const Request& r, SyncClass&) { return a.cmdAutoUseHub(r.argument1); } },
        { "AUTO USE PORT",
            [&a](const Request& r, SyncClass&) {
                return a.cmdAutoUseDevice(r.argument1, BUS_AUTO_USE_PORT_BY_ADDRESS);
            } },
        { "AUTO USE DEVICE",
            [&a](const Request& r, SyncClass&) {
                return a.cmdAutoUseDevice(r.argument1, BUS_AUTO_USE_DEVICE_BY_ADDRESS);
            } },
        { "AUTO USE DEVICE PORT",
            [&a](const Request& r, SyncClass&) {
                return a.cmdAutoUseDevice(r.argument1, BUS_AUTO_USE_DEVICE_PORT_BY_ADDRESS);
            } },
        { "AUTO USE CLEAR ALL", [&a](const Request&, SyncClass&) { return a.cmdAutoUseClearAll(); } },
        { "MANUAL HUB ADD", [&a](const Request& r, SyncClass&) { return a.cmdManualHubAdd(r.argument1); } },
        { "MANUAL HUB REMOVE", [&a](const Request& r, SyncClass&) { return a.cmdManualHubRemove(r.argument1); } },
        { "MANUAL HUB REMOVE ALL", [&a](const Request&, SyncClass&) { return a.cmdManualHubRemoveAll(); } },
        { "MANUAL HUB LIST",
            [this, &q](const Request&, SyncClass& s) { return q.cmdManualHubList(context_.server.mayReadSecrets(s.peer)); } },
        { "ADD REVERSE",
            [&a](const Request& r, SyncClass&) { return a.cmdChangeReverse(true, r.argument1, r.argument2); } },
        { "REMOVE REVERSE",
            [&a](const Request& r, SyncClass&) { return a.cmdChangeReverse(false, r.argument1, r.argument2); } },
        { "LIST REVERSE", [&a](const Request& r, SyncClass& s) { return a.cmdListReverse(r.argument1, s); } },
        { "CUSTOM EVENT",
            [&a](const Request& r, SyncClass&) { return a.cmdCustomEvent(r.argument1, r.argument2); } },
        { "SERVER INFO",
            [this, &q](const Request& r, SyncClass& s) {
                return q.cmdServerInfo(r.argument1, context_.server.mayReadSecrets(s.peer));
            } },
        { "SERVER RENAME",
            [&a](const Request& r, SyncClass&) { return a.cmdServerRename(r.argument1, r.argument2); } },
        { "VERSION", [&q](const Request&, SyncClass&) { return q.cmdVersion(); } },
        { "CONFIG_WRITE_STRING", [&c](const Request& r, SyncClass&) { return c.cmdConfigWriteString(r); } },
        { "CONFIG_WRITE_BOOL", [&c](const Request& r, SyncClass&) { return c.cmdConfigWriteBool(r); } },
        { "CONFIG_WRITE_INT", [&c](const Request& r, SyncClass&) { return c.cmdConfigWriteInt(r); } },
        { "CONFIG_READ_STRING", [&c](const Request& r, SyncClass&) { return c.cmdConfigReadString(r); } },
        { "CONFIG_READ_LONG", [&c](const Request& r, SyncClass&) { return c.cmdConfigReadLong(r); } },
        { "CONFIG_READ_INT", [&c](const Request& r, SyncClass&) { return c.cmdConfigReadLong(r); } },
        { "CONFIG_READ_BOOL", [&c](const Request& r, SyncClass&) { return c.cmdConfigReadBool(r); } },
        { "EVT", [](const Request& r, SyncClass&) { return EventCommand::cmdEvt(r.restAfterFirstComma); } },
        { "GET_CONNECTION_IP_AS_STRING", [&c](const Request& r, SyncClass&) { return c.cmdConnectionIp(r); } },
        { "GET_SSL_PEER_INFO_STRING", [&c](const Request& r, SyncClass&) { return c.cmdSSLPeerInfo(r); } },
        { "DELETE_CONFIG_ON_EXIT", [&c](const Request&, SyncClass&) { return c.cmdDeleteConfigOnExit(); } },
        { "HAS CMDLINE ARG", [&c](const Request& r, SyncClass&) { return c.cmdHasCmdLineArg(r); } },
    };
}

std::vector<wxString> CommandDispatcher::commandWords() const
{
    std::vector<wxString> words;
    for (const Command& command : table_)
        words.push_back(command.word);
    return words;
}

wxString CommandDispatcher::dispatch(const wxString& request, SyncClass& sync)
{
    wxASSERT(wxIsMainThread());
    const Request parsed = CommandTokenizer::parse(request);
    for (const Command& command : table_) {
        if (parsed.commandWord != command.word)
            continue;
        if (const auto refusal
            = context_.server.refusalFor(parsed.commandWord, parsed.argument1, parsed.argument2, sync.peer))
            return *refusal;
        return command.run(parsed, sync);
    }
    return wxString::Format("ERROR: Unknown IPC request \"%s\"", quoted(request));
}
